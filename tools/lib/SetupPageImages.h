// The pictures of the graphical setup's pages that the board's volume holds by firmware file GUID
// (include/SetupImageFiles.h): the advanced page's ground, tabs and icons, and the file flash
// utility's and its update-method page's, drawn here at build time, each at its stated size and
// each its own picture.
#pragma once

#include <vector>

#include "tools/lib/BoardResources.h"

namespace tools {

// Every page picture, the advanced page's first.
std::vector<GuidImage> SetupPageImages();

}  // namespace tools
