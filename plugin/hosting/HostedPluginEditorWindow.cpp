/*
 * Shows a hosted plug-in editor in a native-titled DocumentWindow that uses the editor as
 * non-owned content, while a HostedPluginEditorOwnership holds the editor and finally deletes it.
 * Construction places the window from saved bounds or beside the owner component, then listens to
 * both the editor and the owner. The owner hiding, losing its native window or being deleted, and
 * the editor being deleted elsewhere, all end in requestClose. requestClose hides the window and
 * posts the close callback with the generation and instance id. Editor resizes pass through a
 * constrainer that wraps the editor's own across the frame border, and through childBoundsChanged,
 * which shrinks the editor and moves the window into the relevant display's user area.
 */
#include "hosting/HostedPluginEditorWindow.h"

namespace audio_quorvelin
{
namespace
{
// Pixels between the owner's screen bounds and the window in placeBesideOwner.
constexpr int gapBesideOwner = 12;
// nativeFrame treats a frame whose left plus right, or top plus bottom, reaches this as no frame
// at all.
constexpr int largestPlausibleFrame = 129; // per axis; anything larger is a bogus report

/** The rectangle moved into the area, then cut down to it. */
juce::Rectangle<int> moveInside (juce::Rectangle<int> r, juce::Rectangle<int> area)
{
    // x is clamped between the area's left edge and the rightmost start that still fits. When r is
    // wider than the area, both limits equal area.getX(). Example: area x 0 w 1000, r x 900 w 300:
    // the limit is 700, so x = 700.
    const auto x = juce::jlimit (area.getX(), area.getX() + juce::jmax (area.getWidth() - r.getWidth(), 0), r.getX());
    const auto y = juce::jlimit (area.getY(), area.getY() + juce::jmax (area.getHeight() - r.getHeight(), 0), r.getY());
    return { x, y, juce::jmin (r.getWidth(), area.getWidth()), juce::jmin (r.getHeight(), area.getHeight()) };
}

// getDisplayForRect can return nullptr, so every caller checks the result.
const juce::Displays::Display* displayFor (juce::Rectangle<int> r)
{
    return juce::Desktop::getInstance().getDisplays().getDisplayForRect (r);
}

// Turns a missing display into nullopt so relevantUserArea can chain its fallbacks.
std::optional<juce::Rectangle<int>> userAreaOf (const juce::Displays::Display* display)
{
    if (display == nullptr)
        return std::nullopt;
    return display->userArea;
}
} // namespace

HostedPluginEditorOwnership::HostedPluginEditorOwnership (
    juce::AudioProcessor& processorToUse, std::unique_ptr<juce::AudioProcessorEditor> editorToOwn)
    : processor (processorToUse)
    , editor (std::move (editorToOwn))
{}

HostedPluginEditorOwnership::~HostedPluginEditorOwnership()
{
    // A forgotten editor is null here, so the processor is not told a second time. The processor
    // hears before the editor is deleted.
    if (editor != nullptr)
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }
}

// Native attachment ----------------------------------------------------------------------------

bool attachHostedPluginEditorWindowToOwner (juce::Component& window, juce::Component& owner)
{
    // JUCE offers no child-window relation between two top-level X11 windows; the window
    // counts as attached while both have native windows of their own.
    auto* ownerPeer = owner.getPeer();
    // Distinct peers mean the window is its own top-level window and not drawn inside the owner's.
    auto* windowPeer = window.getPeer();
    return ownerPeer != nullptr && windowPeer != nullptr && ownerPeer != windowPeer &&
        ownerPeer->getNativeHandle() != nullptr && windowPeer->getNativeHandle() != nullptr;
}

// Nothing to undo, because attaching sets up no native relation.
void detachHostedPluginEditorWindowFromOwner (juce::Component&) {}

// Constrainer ---------------------------------------------------------------------------------

juce::ComponentBoundsConstrainer* HostedPluginEditorWindow::EditorBoundsConstrainer::getWrappedConstrainer() const
{
    // Only an AudioProcessorEditor content supplies constraints; otherwise checkBounds falls back
    // to the base class.
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window.getContentComponent()))
        return editor->getConstrainer();
    return nullptr;
}

juce::BorderSize<int> HostedPluginEditorWindow::EditorBoundsConstrainer::getAdditionalBorder() const
{
    // The total distance from the window's outer edge to the editor is the native frame plus the
    // content border, e.g. a 30 px title frame and a 0 top content border give 30.
    const auto frame = window.nativeFrame();
    const auto content = window.getContentComponentBorder();
    return { frame.getTop() + content.getTop(), frame.getLeft() + content.getLeft(),
        frame.getBottom() + content.getBottom(), frame.getRight() + content.getRight() };
}

void HostedPluginEditorWindow::EditorBoundsConstrainer::checkBounds (juce::Rectangle<int>& bounds,
    const juce::Rectangle<int>& previousBounds, const juce::Rectangle<int>& limits, bool isStretchingTop,
    bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    auto* wrapped = getWrappedConstrainer();
    if (wrapped == nullptr)
        return ComponentBoundsConstrainer::checkBounds (
            bounds, previousBounds, limits, isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);

    // The editor's constraints apply to the content, inside the window's frame.
    const auto border = getAdditionalBorder();
    // bounds covers the whole window. Example: 800x630 with a 30 px top border gives an 800x600
    // editor rect, which the editor's constrainer adjusts before the border is added back.
    auto inner = border.subtractedFrom (bounds);
    wrapped->checkBounds (inner, border.subtractedFrom (previousBounds), limits, isStretchingTop, isStretchingLeft,
        isStretchingBottom, isStretchingRight);
    bounds = border.addedTo (inner);
}

// Window ----------------------------------------------------------------------------------------

HostedPluginEditorWindow::HostedPluginEditorWindow (const juce::String& title,
    std::unique_ptr<HostedPluginEditorOwnership> ownershipToKeep, juce::Component& ownerComponent,
    std::uint64_t processorGenerationToKeep, std::uint64_t editorInstanceIdToKeep,
    std::optional<HostedPluginEditorBounds> savedBounds, HostedPluginEditorFactory::CloseCallback onCloseToCall)
    : juce::DocumentWindow (title, juce::Colour (0xff1b1e22), juce::DocumentWindow::allButtons, false)
    , ownership (std::move (ownershipToKeep))
    , owner (&ownerComponent)
    , processorGeneration (processorGenerationToKeep)
    , editorInstanceId (editorInstanceIdToKeep)
    , onClose (std::move (onCloseToCall))
{
    // A native title bar makes the OS frame the one nativeFrame reports.
    setUsingNativeTitleBar (true);
    // Owner events (hiding, hierarchy change, deletion) are what close the window.
    ownerComponent.addComponentListener (this);

    auto* editor = ownership != nullptr ? ownership->getEditor() : nullptr;
    bool resizable = false;
    if (editor != nullptr)
    {
        editor->addComponentListener (this);
        // resizeToFitContent sizes the window from the editor; deleting the editor stays with the
        // ownership object.
        setContentNonOwned (editor, true);
        // Seeds the previous bounds that constrainEditorBoundsToDisplay hands to the editor's
        // constrainer.
        lastEditorBounds = editor->getBounds();
        resizable = editor->isResizable();
    }
    // false means no corner resizer component; resizing goes through the native frame.
    setResizable (resizable, false);
    // Installed before placement, so setBoundsConstrained in placeFromSavedBounds applies the
    // editor's size rules.
    setConstrainer (&constrainer);

    if (savedBounds.has_value() && savedBounds->isValid())
        placeFromSavedBounds (*savedBounds, resizable);
    else
        placeBesideOwner();

    addToDesktop (getDesktopWindowStyleFlags());
    // From here on, relevantUserArea prefers the window's own display over the owner's.
    placed = true;
    toFront (true);
}

HostedPluginEditorWindow::~HostedPluginEditorWindow()
{
    setVisible (false);
    if (owner != nullptr)
        owner->removeComponentListener (this);
    // The constrainer is a member and is unhooked before it is destroyed.
    setConstrainer (nullptr);
    // The editor goes while this window's native window still exists: a plug-in editor embeds
    // native windows of its own inside it, which destroying this window would destroy with
    // it, and the editor then destroys them again (a fatal X error on Linux).
    releaseEditor();
    detachHostedPluginEditorWindowFromOwner (*this);
    removeFromDesktop();
}

void HostedPluginEditorWindow::releaseEditor()
{
    // The listener goes first; otherwise deleting the editor below would call
    // componentBeingDeleted and request a close during destruction.
    if (ownership != nullptr && ownership->getEditor() != nullptr)
        ownership->getEditor()->removeComponentListener (this);
    clearContentComponent();
    // Resetting runs the ownership destructor, which tells the processor and deletes the editor.
    ownership.reset();
}

void HostedPluginEditorWindow::placeFromSavedBounds (const HostedPluginEditorBounds& saved, bool resizable)
{
    // Only a resizable window takes the saved size; a fixed-size window keeps its editor-derived
    // size and reuses the saved position.
    const juce::Rectangle<int> wanted { saved.x, saved.y, resizable ? saved.width : getWidth(),
        resizable ? saved.height : getHeight() };
    const auto* display = displayFor (wanted);
    // A saved rectangle that touches no display, such as one left on a removed monitor, falls back
    // to placement beside the owner.
    if (display == nullptr || ! display->totalArea.intersects (wanted))
        return placeBesideOwner();

    // Fits into the user area, which excludes space reserved by the system, rather than the total
    // area.
    const auto fitted = moveInside (wanted, display->userArea);
    if (resizable)
        setBoundsConstrained (fitted);
    else
        setBounds (fitted);
}

void HostedPluginEditorWindow::placeBesideOwner()
{
    // The size already comes from the content set in the constructor.
    const auto w = getWidth();
    const auto h = getHeight();
    // Without an owner, o is an empty rectangle at the origin, so the candidates sit near 0,0.
    const auto o = owner != nullptr ? owner->getScreenBounds() : juce::Rectangle<int>();
    const juce::Rectangle<int> right { o.getRight() + gapBesideOwner, o.getY(), w, h };
    const juce::Rectangle<int> left { o.getX() - gapBesideOwner - w, o.getY(), w, h };
    const juce::Rectangle<int> below { o.getX(), o.getBottom() + gapBesideOwner, w, h };

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = owner != nullptr ? displays.getDisplayForRect (o) : nullptr;
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return setBounds (right);

    const auto area = display->userArea;
    // Right is tried first, then left, then below. Example: owner x 100..900 with a 600 px window
    // in area 0..1280: right ends at 1512, so left is tried, and it starts at -512, so below wins.
    // moveInside then clamps it.
    auto chosen = right.getRight() <= area.getRight() ? right : left;
    if (chosen.getX() < area.getX())
        chosen = below;
    setBounds (moveInside (chosen, area));
}

juce::BorderSize<int> HostedPluginEditorWindow::nativeFrame() const
{
    // Before addToDesktop there is no peer, so the frame is empty.
    if (auto* peer = getPeer())
    {
        if (const auto frame = peer->getFrameSizeIfPresent())
        {
            const auto& f = *frame;
            // A negative or implausibly large frame counts as absent.
            if (f.getTop() >= 0 && f.getLeft() >= 0 && f.getBottom() >= 0 && f.getRight() >= 0 &&
                f.getLeftAndRight() < largestPlausibleFrame && f.getTopAndBottom() < largestPlausibleFrame)
                return f;
        }
    }
    return {};
}

std::optional<juce::Rectangle<int>> HostedPluginEditorWindow::relevantUserArea() const
{
    std::optional<juce::Rectangle<int>> ownerArea;
    // The owner's display counts only while the owner is showing.
    if (owner != nullptr && owner->isShowing())
        ownerArea = userAreaOf (displayFor (owner->getScreenBounds()));

    std::optional<juce::Rectangle<int>> windowArea;
    // The window's own display counts only if the window overlaps that display's total area.
    if (const auto* display = displayFor (getBounds());
        display != nullptr && display->totalArea.intersects (getBounds()))
        windowArea = display->userArea;

    // Once placed, a window moved to another monitor stays there; before that, the owner's display
    // wins. The primary display is the last resort and may be missing too.
    if (placed && windowArea)
        return windowArea;
    if (ownerArea)
        return ownerArea;
    if (windowArea)
        return windowArea;
    return userAreaOf (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
}

void HostedPluginEditorWindow::containWindowInRelevantDisplay()
{
    // A full-screen window is left where it is.
    if (isFullScreen())
        return;
    const auto userArea = relevantUserArea();
    if (! userArea)
        return;

    const auto frame = nativeFrame();
    // The user area is shrunk by the frame so the frame fits as well. Example: area 0,0,1920,1040
    // with a 30 px top frame gives y 30, height 1010.
    auto target = frame.subtractedFrom (*userArea);
    // When the frame is larger than the area, the full area is used.
    if (target.getWidth() <= 0 || target.getHeight() <= 0)
        target = *userArea;

    const auto contained = moveInside (getBounds(), target);
    // An unchanged position skips setBounds and the resizes it would trigger.
    if (contained == getBounds())
        return;

    // Keeps childBoundsChanged from reacting to the content resize this causes.
    const juce::ScopedValueSetter<bool> guard (adjustingBounds, true);
    setBounds (contained);
    if (auto* content = getContentComponent())
        lastEditorBounds = content->getBounds();
}

juce::Rectangle<int> HostedPluginEditorWindow::constrainEditorBoundsToDisplay (
    juce::AudioProcessorEditor& editor, juce::Rectangle<int> requested, juce::Rectangle<int> userArea) const
{
    const auto border = constrainer.getAdditionalBorder();
    // At least 1 px stays available even when the border exceeds the area.
    const auto availableWidth = juce::jmax (1, userArea.getWidth() - border.getLeftAndRight());
    const auto availableHeight = juce::jmax (1, userArea.getHeight() - border.getTopAndBottom());
    if (requested.getWidth() <= availableWidth && requested.getHeight() <= availableHeight)
        return requested;

    // Each axis is first clipped to the available space.
    auto candidate = requested.withSize (juce::jmax (0, juce::jmin (requested.getWidth(), availableWidth)),
        juce::jmax (0, juce::jmin (requested.getHeight(), availableHeight)));

    if (auto* editorConstrainer = editor.getConstrainer())
    {
        // An empty lastEditorBounds is replaced by the request as the previous bounds.
        const auto previous =
            lastEditorBounds.getWidth() > 0 && lastEditorBounds.getHeight() > 0 ? lastEditorBounds : requested;
        // Only bottom and right stretch, so the top-left stays put within limits of the available
        // size.
        editorConstrainer->checkBounds (
            candidate, previous, { 0, 0, availableWidth, availableHeight }, false, false, true, true);

        const auto ratio = editorConstrainer->getFixedAspectRatio();
        // When the editor's rules still overflow and a fixed ratio exists, the size is fitted by
        // ratio. Example: 1000x600 available at ratio 1.5 gives height 667, too tall, so 900x600.
        if ((candidate.getWidth() > availableWidth || candidate.getHeight() > availableHeight) && ratio > 0.0)
        {
            auto width = availableWidth;
            auto height = juce::roundToInt (availableWidth / ratio);
            if (height > availableHeight)
            {
                height = availableHeight;
                width = juce::roundToInt (availableHeight * ratio);
            }
            candidate.setSize (juce::jmax (1, width), juce::jmax (1, height));
        }
    }

    // The final clamp keeps the result inside the available area, with each side at least 1.
    candidate.setSize (
        juce::jmin (candidate.getWidth(), availableWidth), juce::jmin (candidate.getHeight(), availableHeight));
    if (candidate.getWidth() <= 0)
        candidate.setWidth (1);
    if (candidate.getHeight() <= 0)
        candidate.setHeight (1);
    return candidate;
}

void HostedPluginEditorWindow::childBoundsChanged (juce::Component* child)
{
    // Other children get the base behaviour.
    if (child == nullptr || child != getContentComponent())
        return juce::DocumentWindow::childBoundsChanged (child);
    // Re-entry from this window's own adjustments stops here.
    if (adjustingBounds)
        return;

    // The guard also covers editor->setBounds below, which calls back into this method.
    const juce::ScopedValueSetter<bool> guard (adjustingBounds, true);
    if (isFullScreen())
        return juce::DocumentWindow::childBoundsChanged (child);

    if (const auto userArea = relevantUserArea())
    {
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (child))
        {
            const auto fitted = constrainEditorBoundsToDisplay (*editor, editor->getBounds(), *userArea);
            if (fitted != editor->getBounds())
                editor->setBounds (fitted);
        }
        // The base class resizes the window to the content first; containment then moves the
        // resized window into the display.
        juce::DocumentWindow::childBoundsChanged (child);
        containWindowInRelevantDisplay();
    }
    else
    {
        juce::DocumentWindow::childBoundsChanged (child);
    }
    // Stored as the previous bounds for the next constraint check.
    lastEditorBounds = child->getBounds();
}

void HostedPluginEditorWindow::bringToFront()
{
    if (ownership == nullptr || ownership->getEditor() == nullptr)
        return;
    // A hidden or detached owner closes the window instead of showing it.
    if (owner == nullptr || ! owner->isShowing() || ! attachHostedPluginEditorWindowToOwner (*this, *owner))
        return requestClose();

    if (isMinimised())
        setMinimised (false);
    // Contained before it is shown, so it appears on screen.
    containWindowInRelevantDisplay();
    setVisible (true);
    toFront (true);
    ownership->getEditor()->grabKeyboardFocus();
}

bool HostedPluginEditorWindow::hasLiveEditor() const
{
    return ownership != nullptr && ownership->getEditor() != nullptr;
}

HostedPluginEditorBounds HostedPluginEditorWindow::getSavedBounds() const
{
    // Component bounds; placeFromSavedBounds reads back the position and, for resizable windows,
    // the size.
    const auto bounds = getBounds();
    return { bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight() };
}

void HostedPluginEditorWindow::requestClose()
{
    // std::exchange makes this run once; later calls return, so the callback is posted at most
    // once per window.
    if (std::exchange (closeRequested, true))
        return;

    // Hidden at once; deleting the window is left to whoever receives the callback.
    setVisible (false);
    if (owner != nullptr && owner->isShowing())
        owner->grabKeyboardFocus();

    // Posted asynchronously so the receiver can destroy this window outside its own call stack.
    // The lambda captures copies rather than this.
    if (onClose)
        juce::MessageManager::callAsync ([callback = onClose, generation = processorGeneration, id = editorInstanceId] {
            callback (generation, id);
        });
}

bool HostedPluginEditorWindow::keyPressed (const juce::KeyPress& key)
{
    // Other keys stay unhandled and pass on.
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    requestClose();
    return true;
}

void HostedPluginEditorWindow::closeButtonPressed() { requestClose(); }

void HostedPluginEditorWindow::componentBeingDeleted (juce::Component& component)
{
    auto* editor = ownership != nullptr ? ownership->getEditor() : nullptr;
    // The editor was deleted by someone else.
    if (editor != nullptr && &component == editor)
    {
        // Deleted behind the window's back: released, never deleted a second time.
        clearContentComponent();
        ownership->getProcessor().editorBeingDeleted (editor);
        ownership->forgetEditor();
        return requestClose();
    }
    // The owner being deleted also closes the window.
    if (&component == owner.getComponent())
        requestClose();
}

void HostedPluginEditorWindow::componentParentHierarchyChanged (juce::Component& component)
{
    if (&component != owner.getComponent())
        return;
    // An owner that lost its peer, or no longer has a native window separate from this one, closes
    // the window.
    if (component.getPeer() == nullptr || ! attachHostedPluginEditorWindowToOwner (*this, component))
        requestClose();
}

void HostedPluginEditorWindow::componentVisibilityChanged (juce::Component& component)
{
    // The owner going out of view closes the window.
    if (&component == owner.getComponent() && ! component.isShowing())
        requestClose();
}

// Factory ---------------------------------------------------------------------------------------

namespace
{
class ProductionHostedPluginEditorFactory final : public HostedPluginEditorFactory
{
public:
    std::unique_ptr<HostedPluginEditorHost> create (const juce::String& title,
        std::unique_ptr<HostedPluginEditorOwnership> ownership, juce::Component& owner,
        std::uint64_t processorGeneration, std::uint64_t editorInstanceId,
        std::optional<HostedPluginEditorBounds> savedBounds, CloseCallback onClose) override
    {
        // The caller owns the window through the HostedPluginEditorHost interface.
        return std::make_unique<HostedPluginEditorWindow> (title, std::move (ownership), owner, processorGeneration,
            editorInstanceId, savedBounds, std::move (onClose));
    }
};
} // namespace

std::shared_ptr<HostedPluginEditorFactory> makeProductionHostedPluginEditorFactory()
{
    return std::make_shared<ProductionHostedPluginEditorFactory>();
}

} // namespace audio_quorvelin
