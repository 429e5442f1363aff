// The window's colours: the system's light or dark scheme on a style that draws every
// control from the palette, so that both look whole.
#pragma once

enum class Scheme { Light, Dark };

// The scheme to use: ORU_GUI_SCHEME ("light" or "dark") when set, else the system's (a dark
// window colour in the platform's palette means dark).
Scheme scheme_wanted();
// Applies a scheme to the whole program (the style and the palette).
void apply_scheme(Scheme s);
