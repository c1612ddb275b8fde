// The user-interface preferences file from outside bytes: whatever records are read must be
// written back, read again and written the same.
#include "FuzzSupport.h"
#include "state/UserInterfacePreferences.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace audio_quorvelin;

    static const auto file = fuzz::scratchFile ("ui-preferences.txt");
    fuzz::writeFile (file, fuzz::bytesOf (data, size));

    {
        UserInterfacePreferences preferences (file, fuzz::scratchFileOperations());
        fuzz::require (preferences.getFileState() == FileReadOutcome::read, "the file reads");
        fuzz::require (preferences.save(), "the records can be saved");
    }
    const auto saved = fuzz::readFile (file);

    {
        UserInterfacePreferences preferences (file, fuzz::scratchFileOperations());
        fuzz::require (preferences.save(), "the saved records can be saved again");
    }
    fuzz::require (fuzz::readFile (file) == saved, "the records survive a save and a read unchanged");
    return 0;
}
