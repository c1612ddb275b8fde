#include "core/RefusedProjectState.h"

#include "state/PluginProjectState.h"

namespace audio_quorvelin
{

const std::size_t RefusedProjectState::maximumKeptBytes = PluginProjectState::maximumEncodedSize;

RefusedProjectState RefusedProjectState::of (const void* data, std::size_t size)
{
    RefusedProjectState refused;
    refused.current.bytes = size;
    if (data == nullptr || size == 0)
        refused.current.retention = RefusedProjectStateRetention::empty;
    else if (size > maximumKeptBytes)
        refused.current.retention = RefusedProjectStateRetention::tooLarge;
    else
    {
        refused.bytes = SharedBytes (data, size);
        refused.current.retention = RefusedProjectStateRetention::kept;
    }
    return refused;
}

void RefusedProjectState::intentChanged (ProjectChange change) noexcept
{
    if (change != ProjectChange::userSetup || current.retention != RefusedProjectStateRetention::kept)
        return;
    bytes = {};
    current.retention = RefusedProjectStateRetention::released;
}

} // namespace audio_quorvelin
