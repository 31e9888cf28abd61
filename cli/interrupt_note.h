// The line tarvo-cli prints when SIGINT, SIGTERM or SIGHUP ends it; each
// command keeps it up to date through its CommandContext.
#pragma once

#include "platform/interrupt_note.h"

namespace tarvo::cli {

using tarvo::InterruptNote;

}  // namespace tarvo::cli
