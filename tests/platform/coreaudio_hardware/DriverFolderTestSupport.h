#pragma once

#include "coreaudio_hardware/DriverFolder.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#ifndef ZQ_DRIVER_BUNDLE_PATH
#error "ZQ_DRIVER_BUNDLE_PATH must name the built driver bundle"
#endif

namespace audio_quorvelin::coreaudio
{

/** A driver folder of the test's own holding a copy of the built loopback bundle. */
struct DriverFolderTest : ::testing::Test
{
    void SetUp() override
    {
        scripted::reset();
        ASSERT_TRUE (juce::File (ZQ_DRIVER_BUNDLE_PATH).copyDirectoryTo (bundle()));
    }

    void TearDown() override { scripted::reset(); }

    juce::File folder() const { return temporary.getFile(); }
    juce::File bundle() const { return folder().getChildFile ("ZykQuorvelin8ch.driver"); }

    /** Loads the folder and expects exactly the loopback device from it. */
    AudioObjectID loadLoopback()
    {
        const auto report = loadDriverFolder (folder());
        EXPECT_EQ (report.problems, juce::StringArray());
        EXPECT_EQ (report.devices.size(), 1u);
        return report.devices.empty() ? kAudioObjectUnknown : report.devices.front();
    }

    test::TemporaryFolder temporary { "zq-driver-folder-" };
};

} // namespace audio_quorvelin::coreaudio
