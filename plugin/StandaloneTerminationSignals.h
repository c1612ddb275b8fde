#pragma once

namespace audio_quorvelin
{

/** Makes the Standalone program quit through the application, as from its own window, on
    SIGTERM (a desktop logout, `kill`) and SIGINT (Ctrl-C): JUCE's shutdown then runs and keeps
    the program's settings and the plug-in's state, where the default action would end the
    process on the spot and lose them. The handler only notes the signal (nothing else is safe
    there); a timer on the message thread asks the application to quit. A second signal while
    quitting ends the program at once, as the user sending it expects.

    Installed once per process, and only for the Standalone: a host's process keeps its own
    signal handling. Message thread. */
void quitStandaloneOnTerminationSignals();

} // namespace audio_quorvelin
