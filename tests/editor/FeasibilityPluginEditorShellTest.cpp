#include "EditorRig.h"

namespace audio_quorvelin::test
{
namespace
{
using DetailView = FeasibilityPluginEditor::DetailView;

TEST (FeasibilityPluginEditorShell, AFreshEditorIsTheFixedMainViewWithItsTimerRunning)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    EXPECT_EQ (editor.getWidth(), 480);
    EXPECT_EQ (editor.getHeight(), 748);
    EXPECT_EQ (editor.getDetailView(), DetailView::Main);
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 100);
    EXPECT_FALSE (editor.isResizable());
    EXPECT_TRUE (editor.isOpaque());
    EXPECT_EQ (&editor.getLookAndFeel(), &editor.titleLabel.getLookAndFeel());
    EXPECT_EQ (editor.titleLabel.getText(), "Zyk Quorvelin");
}

TEST (FeasibilityPluginEditorShell, TheProcessorOpensItsEditor)
{
    EditorRig rig;
    ASSERT_TRUE (rig.processor->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<FeasibilityPluginEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 480, 748));
    rig.processor->editorBeingDeleted (editor.get());
}

} // namespace
} // namespace audio_quorvelin::test
