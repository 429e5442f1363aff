// Hostile document names: each name comes in as a "B" line and as values (plain and encrypted
// form), then goes through delete, compaction and purge with the document remover installed.
// Nothing outside the index is read, written or removed, no symbolic link is followed, and a
// document still named by a live value stays.
#include <cstdio>
#include <filesystem>

#include "feed/feed.h"
#include "reliability_util.h"

using namespace oru_test;
using oru_rel::check_problems;
using oru_rel::joined;
namespace fs = std::filesystem;

namespace {

// Every file under root with its bytes (links listed by target, not followed).
std::map<std::string, std::string> snapshot(const fs::path &root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = read_file(it->path().string());
    else
      out[rel] = "<dir>";
  }
  return out;
}

long import_text(IndexHandle *h, const std::string &s) {
  FILE *in = fmemopen(const_cast<char *>(s.data()), s.size(), "r");
  oru_blobmap map{};
  long skipped = 0;
  long n = import_run(h, in, &map, &skipped);
  fclose(in);
  oru_blobmap_free(&map);
  return n;
}

TEST(Paths, HostileDocumentNamesStayInsideTheIndex) {
  ScratchDir root;
  fs::path r = root.path();
  fs::create_directories(r / "outside");
  ASSERT_TRUE(write_file((r / "outside" / "x").string(), "canary outside"));
  ASSERT_TRUE(write_file((r / "x").string(), "canary beside"));
  std::string abs = (r / "outside" / "x").string();
  const std::vector<std::string> names = {
      "blobs/../x", "blobs/..",  "blobs/a/b", "blobs/a\\b",
      "blobs/a\tb", "../x",      abs,         "blobs/" + std::string(4090, 'n'),
      "blobs/link", "blobs/dir", "blobs/",    "blobs/.",
  };
  auto outside_before = snapshot(r / "outside");
  std::string beside = read_file((r / "x").string());

  for (const auto &name : names) {
    SCOPED_TRACE(name.size() > 80 ? name.substr(0, 20) + "..." : name);
    fs::path ix = r / "ix";
    fs::remove_all(ix);
    IndexHandle h{};
    ASSERT_EQ(0, oru_open(&h, ix.string().c_str()));
    oru_on_discard(&h, oru_doc_discard_cb, &h);
    fs::create_directories(ix / "blobs" / "dir");
    std::error_code linked;
    fs::create_symlink(r / "outside" / "x", ix / "blobs" / "link", linked);
#ifdef _WIN32
    // Making a symbolic link needs a privilege there: without one the name is a plain missing
    // file, and the rest holds all the same.
#else
    ASSERT_FALSE(linked) << linked.message();
#endif

    std::string s = "B|" + name + "|5\nEVIL!" + "A|2026-01-01T00:00:00Z|k|" + name + "\n" +
                    "A|2026-01-01T00:00:01Z|k|oruc:@" + name + "\n";
    (void)import_text(&h, s);
    // The same values put directly, as a local user could.
    (void)oru_put(&h, "j", name.c_str());
    (void)oru_put(&h, "j", ("oruc:@" + name).c_str());
    EXPECT_GE(oru_del_key(&h, "k"), 0);
    EXPECT_GE(oru_del_key(&h, "j"), 0);
    EXPECT_EQ(0, oru_compact(&h));
    EXPECT_EQ(0, oru_compact_purge(&h));
    oru_close(&h);
    EXPECT_EQ("", joined(check_problems(ix.string().c_str())));

    EXPECT_EQ(outside_before, snapshot(r / "outside"));
    EXPECT_EQ(beside, read_file((r / "x").string()));
    // The link itself may be replaced or removed (neither follows it); its target may not.
    EXPECT_TRUE(fs::is_directory(ix / "blobs" / "dir"));
    // Nothing new beside the index.
    std::vector<std::string> top;
    for (const auto &e : fs::directory_iterator(r)) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ((std::vector<std::string>{"ix", "outside", "x"}), top);
  }
}

TEST(Paths, ADocumentStaysWhileALiveValueNamesIt) {
  ScratchDir d;
  IndexHandle h{};
  ASSERT_EQ(0, oru_open(&h, d.path()));
  oru_on_discard(&h, oru_doc_discard_cb, &h);
  long doc = oru_doc_put(&h, "k", "one\ntwo\n", 8);
  ASSERT_GT(doc, 0);
  std::string ref = oru_rel::live_records(&h)[doc].at(0);
  ASSERT_EQ(0u, ref.rfind("blobs/", 0));
  // The same file under the encrypted form's name, on another record.
  long other = oru_put(&h, "k2", ("oruc:@" + ref).c_str());
  ASSERT_GT(other, 0);
  ASSERT_EQ(0, oru_del(&h, doc));
  EXPECT_TRUE(file_exists(d.file(ref)));
  EXPECT_EQ(0, oru_compact_purge(&h));
  EXPECT_TRUE(file_exists(d.file(ref)));
  ASSERT_EQ(0, oru_del(&h, other));
  EXPECT_FALSE(file_exists(d.file(ref)));
  oru_close(&h);
  EXPECT_EQ("", joined(check_problems(d.path())));
}

}  // namespace
