#include "coreaudio_hardware/DeviceScript.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::coreaudio
{

TEST (DeviceScriptTest, TheDriverFolderIsTheInstallLocationUnlessTheScriptNamesAnAbsoluteOne)
{
    const juce::String device = R"({ "uid": "u", "name": "N", "channels": [ {} ] })";
    const struct
    {
        const char* driverFolder; // the key's JSON value; null: no key
        const char* expectedFolder; // null: the script is refused
    } cases[] = {
        { nullptr, "/usr/local/lib/zyk-quorvelin/HAL" },
        { R"("/tmp/root/usr/local/lib/zyk-quorvelin/HAL")", "/tmp/root/usr/local/lib/zyk-quorvelin/HAL" },
        { R"("HAL")", nullptr },
        { R"("")", nullptr },
        { "42", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto json = juce::String (R"({ "devices": [ )") + device + " ]" +
            (c.driverFolder != nullptr ? juce::String (R"(, "driverFolder": )") + c.driverFolder : juce::String()) +
            " }";
        SCOPED_TRACE (json);
        juce::String error;
        juce::File folder ("/nowhere");
        const auto devices = parseDeviceScript (json, error, &folder);
        if (c.expectedFolder != nullptr)
        {
            EXPECT_EQ (error, juce::String());
            EXPECT_EQ (devices.size(), 1u);
            EXPECT_EQ (folder, juce::File (c.expectedFolder));
        }
        else
        {
            EXPECT_TRUE (devices.empty());
            EXPECT_EQ (error,
                "The device script's \"driverFolder\" must be an absolute folder path of at most 256 characters.");
        }
    }
}

} // namespace audio_quorvelin::coreaudio
