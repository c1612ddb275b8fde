#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace audio_quorvelin::test
{

/** Sets HOME (or unsets it) for one test and puts the old value back afterwards. */
class ScopedHome
{
public:
    explicit ScopedHome (const std::optional<std::string>& value)
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        if (value)
            ::setenv ("HOME", value->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    ~ScopedHome()
    {
        if (previous)
            ::setenv ("HOME", previous->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

private:
    std::optional<std::string> previous;
};

} // namespace audio_quorvelin::test
