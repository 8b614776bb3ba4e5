// The headers of the tests, compiled once and shared by every test program.
#pragma once

#include "pch_ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <future>
#include <regex>
#include <sstream>
