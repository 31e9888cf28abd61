// Private temporary folders.
#pragma once

#include <string>

#include "platform/expected.h"

namespace tarvo {

// The folder for temporary files: $TMP when it names an existing folder, else
// $TMPDIR, else /tmp.
std::string TempBaseFolder();

// Creates a new folder only its user can enter (mode 0700), named prefix
// followed by six random characters, inside TempBaseFolder(). The folder is a
// pending output (an interrupt removes it with its files): its owner removes
// it with RemovePendingOutput, or keeps it with ForgetPendingOutput.
Expected<std::string> MakePrivateTempFolder(const std::string& prefix = "tmp");

}  // namespace tarvo
