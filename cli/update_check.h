// tarvo-cli update --check: unpacks the package and shows what each selected
// image would do (over which link, its header), touching no device.
#pragma once

#include "cli/update_options.h"
#include "cli/update_printer.h"
#include "package/model_keys.h"

namespace tarvo::cli {

// Returns the exit code: 0 when every selected image has a good header, 4
// when the package does not unpack with modelKey or an image is damaged, 1
// when the temporary folder cannot take the images.
int CheckPackage(const UpdateOptions& options, const Key& modelKey, Printer& printer);

}  // namespace tarvo::cli
