// Precompiled for every test program: the library header's set and the test framework.
#pragma once
#include "pch.h"
#ifdef __cplusplus
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <condition_variable>
#include <thread>
#endif
