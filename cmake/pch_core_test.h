// The headers of the Windows core's tests, compiled once and shared by every test program.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>

#include "pch_lib.h"
