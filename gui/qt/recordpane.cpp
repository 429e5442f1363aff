// The record pane.
#include "recordpane.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include "common/commands.h"
#include "common/texts.h"

using namespace gui_cmd;
namespace T = gui_text;

// Shows one record at a time and turns clicks and keys in the pane into command ids. The
// constructor builds the widgets, wires them to the command signal and starts with an empty pane;
// show_record then copies a record and refills the lists from it. The signal carries only an id,
// so its receiver has to read the text or choice through getters such as new_key and
// selected_value. Secrets and documents appear as a display text, while their stored form stays in
// rec_ and in the list items.
QString doc_size_text(long long n) {
  if (n < 0) return QString();
  if (n < 1024) return QString("%1 bytes").arg(n);
  if (n < 1024 * 1024) return QString("%1 KB").arg(n / 1024.0, 0, 'f', 1);
  // No unit is larger than this one: 3 GB shows as 3072.0 MB, and 1536 bytes took the line above
  // as 1.5 KB.
  return QString("%1 MB").arg(n / (1024.0 * 1024.0), 0, 'f', 1);
}

// Converts an ISO timestamp to local time and drops the seconds: 2024-05-01T10:00:00Z reads
// 2024-05-01 12:00 at UTC+2. Text that does not parse comes back unchanged, so an odd value stays
// visible.
QString local_time_text(const std::string &ts) {
  if (ts.empty()) return QString();
  QDateTime t = QDateTime::fromString(QString::fromStdString(ts), Qt::ISODate);
  if (!t.isValid()) return QString::fromStdString(ts);
  return t.toLocalTime().toString("yyyy-MM-dd HH:mm");
}

namespace {

// The buddy is the control that gets the focus when the label's mnemonic is pressed. Layouts take
// the label as it is, since parent already owns it.
QLabel *label(const char *text, const char *name, QWidget *buddy, QWidget *parent) {
  auto *l = new QLabel(QString::fromUtf8(text), parent);
  l->setObjectName(name);
  l->setBuddy(buddy);
  return l;
}

// A value as the pane lists it: a secret never as its text form, a document by name and size.
QString value_shown(const std::string &v, long long size) {
  // Needed by the two document kinds only. A negative size means unknown and leaves the size part
  // out; 1536 adds two spaces and 1.5 KB after the name.
  QString name = QString::fromStdString(desk::doc_name(v));
  switch (desk::kind_of(v)) {
    case desk::Kind::Secret:
      return T::kShownEncrypted;
    case desk::Kind::EncryptedDoc:
      return name + QString("  (%1)").arg(T::kShownEncrypted) +
             (size >= 0 ? "  " + doc_size_text(size) : QString());
    case desk::Kind::Doc:
      return name + (size >= 0 ? "  " + doc_size_text(size) : QString());
    default:
      return QString::fromStdString(v);
  }
}

}  // namespace

RecordPane::RecordPane(QWidget *parent) : QWidget(parent) {
  setObjectName("g_pane");
  title_ = new QLabel(this);
  title_->setObjectName("g_ptitle");
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  stored_ = new QLabel(this);
  stored_->setObjectName("g_pstored");

  keys_ = new QListWidget(this);
  keys_->setObjectName("g_pkeys");
  new_key_ = new QLineEdit(this);
  new_key_->setObjectName("g_pnewkey");
  new_key_->setPlaceholderText(T::kPaneNewKey);
  add_key_ = new QPushButton(T::kPaneAddKey, this);
  add_key_->setObjectName("g_paddkey");
  remove_key_ = new QPushButton(T::kPaneRemoveKey, this);
  remove_key_->setObjectName("g_premovekey");

  value_ = new QLineEdit(this);
  value_->setObjectName("g_pvalue");
  value_btn_ = new QPushButton(T::kPaneSaveValue, this);
  value_btn_->setObjectName("g_pvaluebtn");

  values_ = new QListWidget(this);
  values_->setObjectName("g_pvalues");
  new_value_ = new QLineEdit(this);
  new_value_->setObjectName("g_pnewvalue");
  new_value_->setPlaceholderText(T::kPaneNewValue);
  add_value_ = new QPushButton(T::kPaneAddValue, this);
  add_value_->setObjectName("g_paddvalue");

  history_ = new QListWidget(this);
  history_->setObjectName("g_phist");
  history_->setSelectionMode(QAbstractItemView::NoSelection);
  history_->setWordWrap(true);

  for (QListWidget *l : {keys_, values_, history_}) {
    l->setUniformItemSizes(false);
    l->setTextElideMode(Qt::ElideMiddle);
  }
  // Inside a dialog an auto-default button would answer Enter by itself; here enter_command
  // decides what Enter runs.
  for (QPushButton *b : {add_key_, remove_key_, value_btn_, add_value_}) b->setAutoDefault(false);

  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(title_);
  lay->addWidget(stored_);
  lay->addWidget(label(T::kPaneKeys, "g_lpkeys", keys_, this));
  // Spare height is shared 2:2:3 between keys, further values and history; the other rows keep
  // their own height.
  lay->addWidget(keys_, 2);
  auto *key_row = new QHBoxLayout;
  key_row->addWidget(new_key_, 1);
  key_row->addWidget(add_key_);
  key_row->addWidget(remove_key_);
  lay->addLayout(key_row);
  lay->addWidget(label(T::kPaneValue, "g_lpvalue", value_, this));
  auto *value_row = new QHBoxLayout;
  value_row->addWidget(value_, 1);
  value_row->addWidget(value_btn_);
  lay->addLayout(value_row);
  lay->addWidget(label(T::kPaneValues, "g_lpvalues", values_, this));
  lay->addWidget(values_, 2);
  auto *more_row = new QHBoxLayout;
  more_row->addWidget(new_value_, 1);
  more_row->addWidget(add_value_);
  lay->addLayout(more_row);
  lay->addWidget(label(T::kPaneHistory, "g_lphist", history_, this));
  lay->addWidget(history_, 3);

  connect(add_key_, &QPushButton::clicked, this, [this] { emit command(ID_PANE_ADD_KEY); });
  connect(remove_key_, &QPushButton::clicked, this, [this] { emit command(ID_PANE_REMOVE_KEY); });
  connect(value_btn_, &QPushButton::clicked, this, [this] { emit command(ID_PANE_VALUE); });
  connect(add_value_, &QPushButton::clicked, this, [this] { emit command(ID_PANE_ADD_VALUE); });
  connect(values_, &QListWidget::itemActivated, this, [this] { emit command(ID_PANE_OPEN); });
  auto *del = new QShortcut(QKeySequence::Delete, keys_);
  // Limited to the key list's own focus, so Delete still edits text in the pane's fields.
  del->setContext(Qt::WidgetShortcut);
  connect(del, &QShortcut::activated, this, [this] { emit command(ID_PANE_REMOVE_KEY); });
  // The Save button says whether the typed value differs from the stored one.
  connect(value_, &QLineEdit::textEdited, this, [this] {
    if (desk::kind_of(rec_.values.empty() ? std::string() : rec_.values[0]) == desk::Kind::Plain)
      value_btn_->setEnabled(typed_value() != rec_.values[0]);
  });

  // Must be filled before the show_record call below, which disables exactly these widgets while
  // there is no record.
  record_only_ = {keys_,      new_key_, add_key_,   remove_key_, value_,
                  value_btn_, values_,  new_value_, add_value_,  history_};
  show_record(nullptr, {});
}

void RecordPane::show_record(const desk::Record *r,
                             const std::function<long long(const std::string &)> &size) {
  // The pane keeps its own copy, so id(), record() and the edit check do not depend on the
  // caller's record staying alive. Null resets it to a default record.
  rec_ = r ? *r : desk::Record();
  keys_->clear();
  values_->clear();
  history_->clear();
  value_->setReadOnly(false);
  value_->setText(QString());
  // Enables or disables the whole group first; the code below then narrows remove_key_ and
  // value_btn_. In the other order this loop would undo those settings.
  for (QWidget *w : record_only_) w->setEnabled(r != nullptr);
  if (!r) {
    title_->setText(T::kPaneNone);
    stored_->setText(QString());
    // An earlier record may have left another caption on the button, such as the one for opening a
    // document.
    value_btn_->setText(T::kPaneSaveValue);
    return;
  }
  title_->setText(QString(T::kPaneTitle).arg(r->id));
  stored_->setText(r->time.empty() ? QString()
                                   : QString(T::kPaneStored).arg(local_time_text(r->time)));
  stored_->setToolTip(QString::fromStdString(r->time));
  for (const std::string &k : r->keys) keys_->addItem(QString::fromStdString(k));
  remove_key_->setEnabled(!r->keys.empty());

  // The conditional yields a temporary string, which this const reference keeps alive to the end
  // of the method. A record without values is handled as an empty first value.
  const std::string &first = r->values.empty() ? std::string() : r->values[0];
  // Asks for a size only for documents, and only if a callback was given. Everything else gets -1,
  // which value_shown takes as no size.
  auto bytes = [&](const std::string &v) {
    desk::Kind k = desk::kind_of(v);
    return (k == desk::Kind::Doc || k == desk::Kind::EncryptedDoc) && size ? size(v) : -1LL;
  };
  // The first value decides what the field and its button do. For secrets and documents the field
  // is a read-only description and the button is enabled at once; otherwise the text can be edited
  // and saved.
  switch (desk::kind_of(first)) {
    case desk::Kind::Secret:
      value_->setText(T::kShownEncrypted);
      value_->setReadOnly(true);
      value_btn_->setText(T::kPaneChangeSecret);
      value_btn_->setEnabled(true);
      break;
    case desk::Kind::Doc:
    case desk::Kind::EncryptedDoc:
      value_->setText(value_shown(first, bytes(first)));
      value_->setReadOnly(true);
      value_btn_->setText(desk::kind_of(first) == desk::Kind::Doc ? T::kMenuOpen
                                                                  : T::kMenuSaveDecrypted);
      value_btn_->setEnabled(true);
      break;
    default:
      value_->setText(QString::fromStdString(first));
      value_->setCursorPosition(0);
      value_btn_->setText(T::kPaneSaveValue);
      // setText does not emit textEdited, so the state of the button has to be set here. It starts
      // disabled because field and record agree.
      value_btn_->setEnabled(false);
      break;
  }
  // Starts at 1, since value 0 has its own field above.
  for (size_t i = 1; i < r->values.size(); ++i) {
    const std::string &v = r->values[i];
    auto *item = new QListWidgetItem(value_shown(v, bytes(v)), values_);
    // The shown text cannot be turned back into the value, and secrets all show the same text, so
    // the stored bytes travel with the item for selected_value.
    item->setData(Qt::UserRole, QByteArray::fromStdString(v));
    desk::Kind k = desk::kind_of(v);
    if (k == desk::Kind::Doc || k == desk::Kind::EncryptedDoc)
      item->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  }
  // Newest first: what changed last is what the user looks for.
  for (auto e = r->history.rbegin(); e != r->history.rend(); ++e) {
    QString when = local_time_text(e->time);
    auto *item =
        new QListWidgetItem(when + "  " + QString::fromStdString(desk::event_text(*e)), history_);
    // The tooltip keeps the exact stored time, which the row shows only to the minute.
    item->setToolTip(QString::fromStdString(e->time));
  }
}

std::string RecordPane::new_key() const {
  return new_key_->text().toStdString();
}

std::string RecordPane::selected_key() const {
  QListWidgetItem *k = keys_->currentItem();
  // A list can have a current item that is not selected, so both are checked before a key is
  // reported. An empty string means no key is chosen.
  return k && k->isSelected() ? k->text().toStdString() : std::string();
}

// Returns the field as shown. For a secret or a document that is the description set by
// show_record, not the stored value, so check the kind of the value first.
std::string RecordPane::typed_value() const {
  return value_->text().toStdString();
}

std::string RecordPane::new_value() const {
  return new_value_->text().toStdString();
}

std::string RecordPane::selected_value() const {
  QListWidgetItem *v = values_->currentItem();
  // Reads the stored bytes rather than the row's text; the current item is enough here, selected
  // or not.
  return v ? v->data(Qt::UserRole).toByteArray().toStdString() : std::string();
}

void RecordPane::clear_new_key() {
  new_key_->clear();
}

void RecordPane::clear_new_value() {
  new_value_->clear();
}

// Tells three cases apart: a command id, -1 for a list of the pane where Enter has no command, and
// 0 for any other widget, the pane's buttons included.
int RecordPane::enter_command(QWidget *focus) const {
  if (focus == new_key_) return ID_PANE_ADD_KEY;
  if (focus == value_) return ID_PANE_VALUE;
  if (focus == new_value_) return ID_PANE_ADD_VALUE;
  if (focus == values_) return ID_PANE_OPEN;
  if (focus == keys_ || focus == history_) return -1;  // Enter there does nothing
  return 0;
}

QList<QWidget *> RecordPane::focus_chain() const {
  return {keys_,      new_key_, add_key_,   remove_key_, value_,
          value_btn_, values_,  new_value_, add_value_,  history_};
}
