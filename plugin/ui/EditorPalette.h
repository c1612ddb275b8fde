#pragma once

#include <juce_graphics/juce_graphics.h>

namespace audio_quorvelin::palette
{

// The named colours of the editor's own widgets and texts.
inline const juce::Colour backgroundColour { 0xff0d1116 };
inline const juce::Colour panelColour { 0xff14191f };
inline const juce::Colour borderColour { 0xff2a313a };
inline const juce::Colour purpleColour { 0xffa86cff };
inline const juce::Colour greenColour { 0xff63d77d };
inline const juce::Colour amberColour { 0xffe9b84d };
inline const juce::Colour redColour { 0xffef6b70 };
// What asks for the user's attention before it goes ahead: a confirmation, a pending change.
inline const juce::Colour attentionColour { 0xffffb74d };
inline const juce::Colour hostedRoutingColour { 0xff62a9ff };
inline const juce::Colour ordinaryButtonColour { 0xff20262e };
inline const juce::Colour mainActionButtonColour { 0xff252c35 };
inline const juce::Colour sourceModeGutterColour { 0xff1a2027 };
inline const juce::Colour sourceModeUnselectedColour { 0xff303842 };
inline const juce::Colour sourceModeUnselectedBorderColour { 0xff4a5562 };

} // namespace audio_quorvelin::palette
