#pragma once

#include "support/TemporaryFolder.h"
#include "uninstaller/ScriptRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace audio_quorvelin::test
{

/** An install made by scripts/install.sh --prefix into a fresh root (whose path holds a space
    and a single quote, as a user's folder may), and a home folder beside it. */
struct TemporaryInstall
{
    TemporaryFolder folder { "zq-uninstaller-" };
    juce::File root = folder.getFile().getChildFile ("it's a root");
    juce::File home = folder.getFile().getChildFile ("home");
    juce::File product = root.getChildFile ("usr/local/lib/zyk-quorvelin");
    juce::File script = product.getChildFile ("uninstall_zyk_quorvelin_plugins.sh");
    juce::File uninstaller = product.getChildFile ("Uninstall Zyk Quorvelin");
    juce::File vst3 = root.getChildFile ("usr/local/lib/vst3/Zyk Quorvelin.vst3");
    juce::File standalone = product.getChildFile ("Standalone/Zyk Quorvelin");
    juce::File standaloneScanWorker = product.getChildFile ("Helpers/Zyk Quorvelin Plug-in Scanner");
    juce::File driver = product.getChildFile ("HAL/ZykQuorvelin8ch.driver");
    juce::File share = home.getChildFile (".local/share");
    juce::File inventoryCache = share.getChildFile ("Zyk Quorvelin/hosted-plugin-inventory.xml");
    juce::File presets = share.getChildFile ("Zyk Quorvelin/Profiles");
    juce::File preferences = share.getChildFile ("Drennwiltome/Zyk Quorvelin/ui-preferences.txt");
    juce::File standaloneSettings = home.getChildFile (".config/Zyk Quorvelin.settings");
    juce::File libraries = product.getChildFile ("lib");

    TemporaryInstall()
    {
        home.createDirectory();
        const auto result = runProgram ("/bin/bash",
            { ZQ_SOURCE_DIR "/scripts/install.sh", "--prefix", root.getFullPathName().toStdString(), "--build",
                ZQ_BUILD_DIR });
        EXPECT_EQ (result.exitStatus, 0) << result.standardError;
        // The plug-in itself is a deliverable of its own build; stand-ins keep these tests
        // independent of it.
        vst3.getChildFile ("Contents/x86_64-linux").createDirectory();
        standalone.getParentDirectory().createDirectory();
        standalone.replaceWithText ("#!/bin/sh\n");
        standaloneScanWorker.getParentDirectory().createDirectory();
        standaloneScanWorker.replaceWithText ("#!/bin/sh\n");
    }

    void addUserFiles() const
    {
        inventoryCache.create();
        inventoryCache.replaceWithText ("<cache/>");
        presets.createDirectory();
        presets.getChildFile ("a.zykpreset").replaceWithText ("<preset/>");
        preferences.create();
        preferences.replaceWithText ("key=value\n");
        standaloneSettings.create();
        standaloneSettings.replaceWithText ("<PROPERTIES/>");
    }

    /** The product's own libraries, as scripts/install.sh puts them in `libraries`. */
    juce::Array<juce::File> libraryFiles() const
    {
        return { libraries.getChildFile ("libzq_audio_server_host.so"),
            libraries.getChildFile ("libzq_corefoundation.so"), libraries.getChildFile ("libzq_platform_common.so") };
    }

    ScriptRunResult runScript (
        const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) const
    {
        return runProgram (script.getFullPathName().toStdString(), arguments, environment);
    }
};

} // namespace audio_quorvelin::test
