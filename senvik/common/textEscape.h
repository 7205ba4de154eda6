#pragma once

#include <string>
#include <string_view>

// Makes text from the wire safe to write to the log, a terminal or a one-line view: control
// characters (C0, DEL, C1), Unicode line and paragraph separators and bidirectional overrides
// become visible escapes (\r, \n, \t, \e, \xNN, \u{NNNN}); a backslash is doubled; bytes that
// are not valid UTF-8 become \xNN. Everything else, including non-ASCII text, stays as it is.
// With `keep_line_feeds`, LF passes unchanged (for messages that are multi-line by design).
std::string escape_control(std::string_view text, bool keep_line_feeds = false);

// Whether `escape_control` would change `text`; a fast scan for the common clean case.
bool needs_escape(std::string_view text, bool keep_line_feeds = false);
