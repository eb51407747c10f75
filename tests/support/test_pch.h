// The precompiled header of every test binary (but the Qt ones): what
// nearly every test file parses, GoogleTest and GoogleMock and the standard
// library. Nothing of the project goes here: each test file still includes
// what it uses, and the names of the project's headers stay out of files
// that do not include them.

#ifndef RAVELO_TESTS_SUPPORT_TEST_PCH_H_
#define RAVELO_TESTS_SUPPORT_TEST_PCH_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#endif  // RAVELO_TESTS_SUPPORT_TEST_PCH_H_
