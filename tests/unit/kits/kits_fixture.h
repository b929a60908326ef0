// A temporary ROOT and data folder with STATE at its defaults, under the state lock.
#pragma once

#include "shop_folder.h"

namespace vm::testing {

using KitsFixture = ShopFolderTest;

}  // namespace vm::testing
