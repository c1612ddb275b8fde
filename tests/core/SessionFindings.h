#pragma once

// What a measurement session found wrong, held until the test knows whether it keeps the session.
// A session that a stall of the machine disturbed measured the machine: it is played again, and
// what it found goes with it, unjudged. Only a kept session's findings fail the test.

#include <gtest/gtest.h>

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

} // namespace audio_quorvelin::test
