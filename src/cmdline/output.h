// Writing the layer's texts to its output streams.
#pragma once

#include <cstdio>
#include <string_view>

#include "result.h"

namespace cmdline {

// Writes the text and pushes it out of the stream's buffer at once, so that a
// failing output (a full disk, a reader that has gone) is seen at this step.
// On failure the unwritten rest is dropped.
Status writeOut(std::FILE* stream, std::string_view text);

// Writes a text whose failure has no report of its own: a usage-error line or
// the version line. A broken output shows again when the help text that
// follows a usage error is written.
void writeUnchecked(std::FILE* stream, std::string_view text);

}  // namespace cmdline
