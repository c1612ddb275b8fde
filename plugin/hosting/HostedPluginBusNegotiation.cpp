/*
 * Finds a hosted plug-in bus layout that gives each routed input bus at least its requested
 * channel count and keeps at least one output channel, and records every attempt. negotiateBuses
 * builds its candidates either from a saved topology, which yields one candidate, or from the
 * processor's initial layout: current, discrete, canonical, then output-width variants of each. It
 * applies the candidates in order and accepts the first whose readback matches exactly. After each
 * rejection it restores the initial layout, and it stops if that restore fails. inspectBuses
 * describes the current buses, and topologyForLayout and layoutForTopology convert between a
 * layout and its saved form.
 */
#include "hosting/HostedPluginBusNegotiation.h"

namespace audio_quorvelin
{
namespace
{
using BusesLayout = juce::AudioProcessor::BusesLayout;
using Kind = HostedPluginInputLayoutKind;

// A layout to try, with the kind that is recorded if it is accepted.
struct Candidate
{
    Kind kind;
    BusesLayout layout;
};

// A layout whose output buses are all disabled counts as having no output, and is never tried or
// accepted.
bool hasOutputWithChannels (const BusesLayout& layout)
{
    for (const auto& set : layout.outputBuses)
        if (set.size() > 0)
            return true;
    return false;
}

// busChannels[i] is the least channel count for input bus i, and 0 makes no demand. The layout
// must still have at least as many input buses as there are entries. For example, {2, 0} needs bus
// 0 to have two or more channels and bus 1 to exist at any width.
bool satisfies (const BusesLayout& layout, const std::vector<int>& busChannels)
{
    if (layout.inputBuses.size() < static_cast<int> (busChannels.size()))
        return false;
    for (size_t i = 0; i < busChannels.size(); ++i)
        if (busChannels[i] > 0 && layout.inputBuses.getReference (static_cast<int> (i)).size() < busChannels[i])
            return false;
    return true;
}

/** Adds a candidate with an output that carries channels, unless an equal layout is listed. */
void addCandidate (std::vector<Candidate>& list, Kind kind, const BusesLayout& layout)
{
    if (! hasOutputWithChannels (layout))
        return;
    // Duplicates are dropped while the list keeps its order, so the first kind to produce a layout
    // is the one recorded.
    for (const auto& listed : list)
        if (layoutsEqual (listed.layout, layout))
            return;
    list.push_back ({ kind, layout });
}

template <typename MakeSet>
BusesLayout withRequestedInputs (const BusesLayout& initial, const std::vector<int>& busChannels, MakeSet makeSet)
{
    // Only buses with a positive request are changed, and each gets exactly its requested count.
    // For example, 2 gives a canonical stereo set or two discrete channels; buses with a request
    // of 0 keep their initial set.
    auto layout = initial;
    for (size_t i = 0; i < busChannels.size(); ++i)
        if (busChannels[i] > 0)
            layout.inputBuses.getReference (static_cast<int> (i)) = makeSet (busChannels[i]);
    return layout;
}

std::vector<Candidate> candidatesWithoutSavedTopology (
    const BusesLayout& initial, const std::vector<int>& busChannels, int requestedInputChannels)
{
    std::vector<Candidate> list;
    // The initial layout is tried first, but only if it already meets every request.
    if (satisfies (initial, busChannels))
        addCandidate (list, Kind::current, initial);

    const auto discrete = withRequestedInputs (initial, busChannels, juce::AudioChannelSet::discreteChannels);
    if (! layoutsEqual (discrete, initial))
        addCandidate (list, Kind::discrete, discrete);

    const auto canonical = withRequestedInputs (initial, busChannels, juce::AudioChannelSet::canonicalChannelSet);
    if (! layoutsEqual (canonical, discrete) && ! layoutsEqual (canonical, initial))
        addCandidate (list, Kind::canonical, canonical);

    // base is a copy taken before any variants are added, so the loop walks at most the three base
    // candidates while list grows.
    const auto base = list;
    // Output widths from 1 up to at least 8 are tried, and further when the total request is
    // wider; a total request of 10 tries widths 1 to 10.
    const auto widest = juce::jmax (8, requestedInputChannels);
    for (const auto& pair : base)
    {
        for (int t = 1; t <= widest; ++t)
        {
            for (auto makeSet : { juce::AudioChannelSet::canonicalChannelSet, juce::AudioChannelSet::discreteChannels })
            {
                auto variant = pair.layout;
                // Every enabled output bus gets the same width t, while disabled outputs stay
                // disabled. For each width the canonical set comes before the discrete one.
                for (auto& set : variant.outputBuses)
                    if (set.size() > 0)
                        set = makeSet (t);
                addCandidate (list, pair.kind, variant);
            }
        }
    }
    return list;
}

// A candidate is accepted only if setBusesLayout reported success and the readback equals the
// candidate on both inputs and outputs. The readback must also meet every request and keep at
// least one output channel.
bool acceptable (const HostedPluginLayoutAttempt& attempt, const std::vector<int>& busChannels)
{
    const auto& readback = attempt.readback;
    if (! attempt.applied || ! channelSetArraysEqual (readback.inputBuses, attempt.candidate.inputBuses) ||
        ! channelSetArraysEqual (readback.outputBuses, attempt.candidate.outputBuses) ||
        readback.inputBuses.size() < static_cast<int> (busChannels.size()))
        return false;
    for (size_t i = 0; i < busChannels.size(); ++i)
        if (busChannels[i] > 0 && readback.inputBuses.getReference (static_cast<int> (i)).size() < 1)
            return false;
    return satisfies (readback, busChannels) && hasOutputWithChannels (readback);
}

// Returns false if setBusesLayout fails, the readback differs from the initial layout, or the
// processor throws; no exception leaves this function.
bool restoreInitialLayout (juce::AudioPluginInstance& processor, const BusesLayout& initial)
{
    try
    {
        return processor.setBusesLayout (initial) && layoutsEqual (processor.getBusesLayout(), initial);
    }
    catch (...)
    {
        return false;
    }
}

const char* const unavailableBusMessage = "The routed input requirements reference an unavailable hosted input bus.";
const char* const savedTopologyMessage =
    "The saved exact hosted bus topology is unavailable or no longer satisfies the routed endpoints.";
const char* const noCandidateMessage =
    "No deterministic complete input-and-output bus layout could be applied with exact readback.";
const char* const restoreFailedMessage =
    "The processor's complete original bus layout could not be restored after a rejected candidate.";
} // namespace

bool channelSetArraysEqual (
    const juce::Array<juce::AudioChannelSet>& a, const juce::Array<juce::AudioChannelSet>& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a.getReference (i) != b.getReference (i))
            return false;
    return true;
}

bool layoutsEqual (const BusesLayout& a, const BusesLayout& b) noexcept
{
    return channelSetArraysEqual (a.inputBuses, b.inputBuses) && channelSetArraysEqual (a.outputBuses, b.outputBuses);
}

HostedPluginNegotiationResult negotiateBuses (juce::AudioPluginInstance& processor, const std::vector<int>& busChannels,
    const HostedPluginTopology* savedTopology)
{
    HostedPluginNegotiationResult result;
    result.negotiation = std::make_shared<HostedPluginBusNegotiation>();
    auto& record = *result.negotiation;
    // Stores the error code and message and returns a copy of result. The shared negotiation
    // record, with the attempts made so far, goes back with it.
    const auto fail = [&result] (HostedPluginErrorCode code, const char* message) {
        result.errorCode = code;
        result.message = message;
        return result;
    };

    // The sum of the per-bus requests, so {2, 1} gives 3; it also widens the range of output
    // widths tried.
    int requested = 0;
    for (auto c : busChannels)
        requested += c;
    record.requestedInputChannels = requested;
    record.initialLayout = processor.getBusesLayout();

    const auto inputBusCount = processor.getBusCount (true);
    const bool negativeEntry = std::any_of (busChannels.begin(), busChannels.end(), [] (int c) { return c < 0; });
    // Fails before changing anything if the processor has no input bus, its bus count disagrees
    // with its layout, there are more requests than buses, or any request is negative.
    if (inputBusCount < 1 || inputBusCount != record.initialLayout.inputBuses.size() ||
        static_cast<int> (busChannels.size()) > inputBusCount || negativeEntry)
        return fail (HostedPluginErrorCode::unsupportedInputBusCount, unavailableBusMessage);

    std::vector<Candidate> candidates;
    if (savedTopology != nullptr)
    {
        // A saved topology gives the only candidate. It must fit the processor's bus counts and
        // the requests, or negotiation fails without applying anything.
        const auto saved = layoutForTopology (*savedTopology, inputBusCount, processor.getBusCount (false));
        if (! saved || ! satisfies (*saved, busChannels) || ! hasOutputWithChannels (*saved))
            return fail (HostedPluginErrorCode::busLayoutNegotiationFailed, savedTopologyMessage);
        addCandidate (candidates, Kind::current, *saved);
    }
    else
    {
        candidates = candidatesWithoutSavedTopology (record.initialLayout, busChannels, requested);
    }

    for (const auto& candidate : candidates)
    {
        HostedPluginLayoutAttempt attempt;
        attempt.kind = candidate.kind;
        attempt.candidate = candidate.layout;
        try
        {
            // The supported flag is only recorded; acceptance rests on setBusesLayout's result and
            // the readback.
            attempt.supported = processor.checkBusesLayoutSupported (candidate.layout);
            attempt.applied = processor.setBusesLayout (candidate.layout);
            attempt.readback = processor.getBusesLayout();
        }
        catch (...)
        {
            // A thrown attempt keeps its default applied and readback values and is rejected,
            // after which the initial layout is restored as for any other rejection.
            attempt.threw = true;
        }

        if (! attempt.threw && acceptable (attempt, busChannels))
        {
            // An accepted candidate stays applied on the processor, and no restore follows.
            attempt.accepted = true;
            record.attempts.push_back (attempt);
            record.appliedKind = candidate.kind;
            record.applied = true;
            return result;
        }

        // Each rejected candidate is undone, so every try starts from the initial layout. A failed
        // restore ends negotiation at once with busLayoutRestoreFailed.
        attempt.restored = restoreInitialLayout (processor, record.initialLayout);
        record.attempts.push_back (attempt);
        if (! attempt.restored)
        {
            record.restoreFailed = true;
            return fail (HostedPluginErrorCode::busLayoutRestoreFailed, restoreFailedMessage);
        }
    }
    // Reached when there were no candidates, or when every candidate was rejected and its restore
    // succeeded.
    return fail (HostedPluginErrorCode::busLayoutNegotiationFailed, noCandidateMessage);
}

HostedPluginBusDescription inspectBus (juce::AudioPluginInstance& processor, bool isInput, int busIndex)
{
    HostedPluginBusDescription description;
    description.busIndex = busIndex;
    // A position with no bus object keeps an empty name and takes its layout from
    // getChannelLayoutOfBus.
    if (const auto* bus = processor.getBus (isInput, busIndex))
    {
        description.name = bus->getName();
        description.layout = bus->getCurrentLayout();
    }
    else
    {
        description.layout = processor.getChannelLayoutOfBus (isInput, busIndex);
    }
    // A bus is enabled when its layout has channels; a disabled bus has no channel names.
    description.enabled = description.layout.size() > 0;
    for (int channel = 0; channel < description.layout.size(); ++channel)
        description.channelNames.push_back (
            juce::AudioChannelSet::getChannelTypeName (description.layout.getTypeOfChannel (channel)));
    return description;
}

std::shared_ptr<HostedPluginBusModel> inspectBuses (
    juce::AudioPluginInstance& processor, const HostedPluginIdentity& identity)
{
    auto model = std::make_shared<HostedPluginBusModel>();
    model->identity = identity;
    model->acceptsMidi = processor.acceptsMidi();
    model->producesMidi = processor.producesMidi();
    model->isMidiEffect = processor.isMidiEffect();
    for (int i = 0; i < processor.getBusCount (true); ++i)
        model->inputBuses.push_back (inspectBus (processor, true, i));
    for (int i = 0; i < processor.getBusCount (false); ++i)
        model->outputBuses.push_back (inspectBus (processor, false, i));
    return model;
}

// Each bus is stored with its own index. A disabled bus stores an empty arrangement and 0
// channels, which is the form layoutForTopology accepts for it.
HostedPluginTopology topologyForLayout (const BusesLayout& layout)
{
    const auto describe = [] (const juce::Array<juce::AudioChannelSet>& sets) {
        std::vector<HostedPluginBusTopology> buses;
        for (int i = 0; i < sets.size(); ++i)
        {
            const auto& set = sets.getReference (i);
            const bool enabled = set.size() > 0;
            buses.push_back ({ i, enabled, enabled ? set.getSpeakerArrangementAsString() : juce::String(),
                enabled ? set.size() : 0 });
        }
        return buses;
    };
    return { describe (layout.inputBuses), describe (layout.outputBuses) };
}

// Any mismatch gives nullopt: bus counts that differ from the processor's, an entry not at its own
// index, a disabled entry with channels, or an enabled entry whose set is missing or has a
// different size. For example, an enabled bus stating 2 channels whose set has 6 rejects the whole
// topology.
std::optional<BusesLayout> layoutForTopology (
    const HostedPluginTopology& topology, int inputBusCount, int outputBusCount)
{
    if (static_cast<int> (topology.inputBuses.size()) != inputBusCount ||
        static_cast<int> (topology.outputBuses.size()) != outputBusCount)
        return std::nullopt;

    const auto setsFor = [] (const std::vector<HostedPluginBusTopology>& buses,
                             juce::Array<juce::AudioChannelSet>& sets) {
        for (size_t i = 0; i < buses.size(); ++i)
        {
            const auto& bus = buses[i];
            if (bus.busIndex != static_cast<int> (i))
                return false;
            if (! bus.enabled)
            {
                if (bus.channelCount != 0)
                    return false;
                sets.add (juce::AudioChannelSet::disabled());
                continue;
            }
            const auto set = bus.audioChannelSet();
            if (! set.has_value() || set->size() != bus.channelCount)
                return false;
            sets.add (*set);
        }
        return true;
    };

    BusesLayout layout;
    if (! setsFor (topology.inputBuses, layout.inputBuses) || ! setsFor (topology.outputBuses, layout.outputBuses))
        return std::nullopt;
    return layout;
}

} // namespace audio_quorvelin
