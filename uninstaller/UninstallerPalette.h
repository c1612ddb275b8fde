#pragma once

#include <juce_graphics/juce_graphics.h>

namespace audio_quorvelin::uninstaller_palette
{

// The colours of the uninstaller's window and dialogs: a light desktop dialog's.
inline const juce::Colour background { 0xffececec };
inline const juce::Colour label { 0xff1d1d1f };
inline const juce::Colour secondaryLabel { 0xff6e6e73 };
inline const juce::Colour separator { 0xffc8c8cc }; // separators, disabled ticks, text box outlines
inline const juce::Colour destructive { 0xffff3b30 }; // the choices that remove saved data

} // namespace audio_quorvelin::uninstaller_palette
