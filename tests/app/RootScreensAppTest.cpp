// The two root screens' examples through gridal-app.
#include "AppFixture.h"
#include "AppRun.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(RootScreensApp, Placeholder)
{
}

} // namespace
