/*
 * Wraps a JUCE format manager, loaded with the production hosting formats when it is constructed,
 * behind the instance-factory interface. Creation requests pass straight through to the manager,
 * and the manager's address serves as the factory's identity.
 */
#include "hosting/HostedPluginInstanceFactory.h"

#include "formats/HostedPluginFormats.h"

namespace audio_quorvelin
{
namespace
{
class ProductionHostedPluginInstanceFactory final : public HostedPluginInstanceFactory
{
public:
    ProductionHostedPluginInstanceFactory() { addProductionHostedPluginFormats (formatManager); }

    void createPluginInstanceAsync (const juce::PluginDescription& description, double sampleRate, int blockSize,
        CreationCallback callback) override
    {
        formatManager.createPluginInstanceAsync (description, sampleRate, blockSize, std::move (callback));
    }

    // The manager is a member, so its address stays fixed for the factory's life, and two
    // factories that exist at the same time never report the same identity.
    const void* formatManagerIdentity() const override { return &formatManager; }

private:
    juce::AudioPluginFormatManager formatManager;
};
} // namespace

std::shared_ptr<HostedPluginInstanceFactory> makeProductionHostedPluginInstanceFactory()
{
    return std::make_shared<ProductionHostedPluginInstanceFactory>();
}

} // namespace audio_quorvelin
