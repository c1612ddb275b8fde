#pragma once

// What a session of the headless host found wrong, held until the test knows whether it keeps the
// session. A session that the machine disturbed (it moved a scripted event out of what the test
// judges, stalled a thread on top of a scripted stall, or stalled one where the test measures:
// host/SessionDisturbance.h) measured the machine: it is played again, and what it found goes
// with it, unjudged. Only a kept session's findings fail the test, and finding no undisturbed
// session within the test's bound is the only failure of that kind.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace audio_quorvelin::test
{

class SessionFindings
{
public:
    /** Notes `what` as a fault of the session unless `holds`. */
    void expect (bool holds, const std::string& what)
    {
        if (! holds)
            faults.push_back (what);
    }

    /** The session is kept: each of its faults fails the running test. */
    void judge() const
    {
        for (const auto& fault : faults)
            ADD_FAILURE() << fault;
    }

    /** "2 faults, not judged: ..." for a session played again; empty when it found none. */
    std::string describeUnjudged() const
    {
        if (faults.empty())
            return {};
        std::ostringstream text;
        text << faults.size() << (faults.size() == 1 ? " fault" : " faults") << ", not judged:";
        for (const auto& fault : faults)
            text << " " << fault << ";";
        return text.str();
    }

private:
    std::vector<std::string> faults;
};

/** What one session left for a test: what it found, and why the machine disturbed it (empty: it
    did not, and the findings are judged). */
struct SessionOutcome
{
    SessionFindings findings;
    std::string disturbed;
};

/** Plays sessions (`play (number, outcome)` plays the one of that number, from 1, and says in
    `outcome` what it left) until the machine leaves one undisturbed, at most `bound`, and judges
    that one's findings. Each disturbed session is printed with what disturbed it; when none is
    left undisturbed, the test fails with those words. A session whose play stopped at a failed
    assertion is not played again. */
template <typename Play>
void judgeAnUndisturbedSession (int bound, Play&& play)
{
    std::ostringstream disturbed;
    for (int number = 1; number <= bound; ++number)
    {
        SessionOutcome outcome;
        play (number, outcome);
        if (::testing::Test::HasFatalFailure())
            return;
        if (outcome.disturbed.empty())
        {
            outcome.findings.judge();
            return;
        }
        std::cout << "session " << number << " is played again: " << outcome.disturbed << "; "
                  << outcome.findings.describeUnjudged() << std::endl;
        disturbed << " session " << number << ": " << outcome.disturbed << ";";
    }
    ADD_FAILURE() << "The machine disturbed every one of " << bound
                  << " sessions, so none was judged:" << disturbed.str();
}

} // namespace audio_quorvelin::test
