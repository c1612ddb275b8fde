#include "core/editor/EditorIcon.h"

// The PNG is assembled into the library as it is (no resource compiler needed).
__asm__(".section .rodata\n"
        ".global zq_product_icon_png\n"
        ".balign 16\n"
        "zq_product_icon_png:\n"
        ".incbin \"" ZQ_PRODUCT_ICON_PNG "\"\n"
        ".global zq_product_icon_png_end\n"
        "zq_product_icon_png_end:\n"
        ".byte 0\n"
        ".previous\n");
extern "C" const char zq_product_icon_png[];
extern "C" const char zq_product_icon_png_end[];

namespace audio_quorvelin
{

juce::Image decodeEditorIcon()
{
    return juce::ImageFileFormat::loadFrom (
        zq_product_icon_png, (size_t) (zq_product_icon_png_end - zq_product_icon_png));
}

} // namespace audio_quorvelin
