#include "klhostauto.h"

#include "klimosvel40.h"
#include "params.h"

namespace klhost {

AutoStrength estimateStrength(const ImageFileRecord& record, bool fidelity) {
    AutoStrength a;
    a.input.fidelity = fidelity;
    KlJpegEstimate e{};
    if (record.jpegLumaTable[0] != 0) {
        if (klEstimateJpeg(nullptr, record.jpegLumaTable, &e) == KL_EST_OK) {
            a.input.quality = e.quality;
            a.input.fromTables = true;
            a.input.samplingX = record.jpegSamplingX;
            a.input.samplingY = record.jpegSamplingY;
        }
    } else {
        const bool eight = record.bitsPerChannel == 8;
        PSImage img{eight ? PixRGB8 : PixRGB16,
                    eight ? static_cast<void*>(record.pixels8) : static_cast<void*>(record.pixels16),
                    record.rowBytes, record.width, record.height, 1};
        if (klEstimateJpeg(&img, nullptr, &e) == KL_EST_OK)
            a.input.quality = e.quality;
        else
            a.failed = true;
    }
    a.choice = kl::klAutoParams(a.input);
    return a;
}

Descriptor automaticItems(const AutoStrength& a, const Descriptor& given) {
    Descriptor items;
    for (int i = 0; i < kParamCount; ++i) {
        bool named = false;
        for (const DescriptorItem& g : given) named = named || g.key == kParams[i].actionKey;
        if (!named) items.push_back(DescriptorItem{kParams[i].actionKey, typeFloat, a.choice.params[i]});
    }
    items.insert(items.end(), given.begin(), given.end());
    return items;
}

}  // namespace klhost
