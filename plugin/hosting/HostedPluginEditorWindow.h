#pragma once

#include "hosting/HostedPluginEditorHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin
{

/** The hosted plug-in's own editor, in a top-level window of its own beside the plug-in's
    editor (its owner). It keeps itself inside the screen, follows the editor's own resizing,
    and closes when its owner goes or hides. A close (button, Escape, or a lost owner) hides
    it and reports (processor generation, editor instance id) once, later, through the message
    queue; the holder then destroys it. Message thread only. */
class HostedPluginEditorWindow final : public juce::DocumentWindow,
                                       public HostedPluginEditorHost,
                                       private juce::ComponentListener
{
public:
    /** Keeps the editor's own constraints while the window adds its frame around it. */
    class EditorBoundsConstrainer final : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit EditorBoundsConstrainer (HostedPluginEditorWindow& window)
            : window (window)
        {}
        ~EditorBoundsConstrainer() override = default;

        juce::ComponentBoundsConstrainer* getWrappedConstrainer() const;
        juce::BorderSize<int> getAdditionalBorder() const;

        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
            const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom,
            bool isStretchingRight) override;

    private:
        HostedPluginEditorWindow& window;
    };

    HostedPluginEditorWindow (const juce::String& title, std::unique_ptr<HostedPluginEditorOwnership> ownership,
        juce::Component& owner, std::uint64_t processorGeneration, std::uint64_t editorInstanceId,
        std::optional<HostedPluginEditorBounds> savedBounds, HostedPluginEditorFactory::CloseCallback onClose);
    ~HostedPluginEditorWindow() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void childBoundsChanged (juce::Component* child) override;
    void closeButtonPressed() override;

    void bringToFront() override;
    bool hasLiveEditor() const override;
    HostedPluginEditorBounds getSavedBounds() const override;
    std::uint64_t getProcessorGeneration() const override { return processorGeneration; }
    std::uint64_t getEditorInstanceId() const override { return editorInstanceId; }

    /** The editor's size fitted into a user area, less the window's frame; keeps a fixed
        aspect ratio of the editor's constrainer. */
    juce::Rectangle<int> constrainEditorBoundsToDisplay (
        juce::AudioProcessorEditor& editor, juce::Rectangle<int> requested, juce::Rectangle<int> userArea) const;

private:
    void componentBeingDeleted (juce::Component& component) override;
    void componentParentHierarchyChanged (juce::Component& component) override;
    void componentVisibilityChanged (juce::Component& component) override;

    void requestClose();
    /** Deletes the editor (telling its processor first), leaving the window empty. */
    void releaseEditor();
    void placeFromSavedBounds (const HostedPluginEditorBounds& saved, bool resizable);
    void placeBesideOwner();
    void containWindowInRelevantDisplay();
    std::optional<juce::Rectangle<int>> relevantUserArea() const;
    juce::BorderSize<int> nativeFrame() const;

    std::unique_ptr<HostedPluginEditorOwnership> ownership;
    juce::Component::SafePointer<juce::Component> owner;
    std::uint64_t processorGeneration;
    std::uint64_t editorInstanceId;
    HostedPluginEditorFactory::CloseCallback onClose;
    bool closeRequested = false;
    bool adjustingBounds = false;
    bool placed = false;
    juce::Rectangle<int> lastEditorBounds;
    EditorBoundsConstrainer constrainer { *this };
};

/** Puts the window above its owner's native window. True when it is attached. */
bool attachHostedPluginEditorWindowToOwner (juce::Component& window, juce::Component& owner);
void detachHostedPluginEditorWindowFromOwner (juce::Component& window);

} // namespace audio_quorvelin
