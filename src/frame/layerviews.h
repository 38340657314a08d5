// Views: layers that hold no pixels of their own and present other layers
// under another pixel kind. They own nothing they point to; the presented
// layers must outlive the view. Views take no lock: the presented layers lock
// their own storage, and views that store into other layers leave the
// notification of observers to those layers.
#pragma once

#include <string>
#include <vector>

#include "frame/layer.h"

namespace zr {

// N float layers presented as one custom-float layer of N components, for
// reading and writing. The resolution is that of the first layer; an empty
// list gives a 0 x 0 view of 0 components.
class CFFromFloatLayerRW : public CustomFloatLayer {
public:
    CFFromFloatLayerRW(const std::string& name, std::vector<LayerT<float>*> layers);

    void pasteRegion(const Region& region, const float* pixels, int32_t stride) override;
    void readRegion(const Region& region, float* pixels, int32_t stride) override;

    const std::vector<LayerT<float>*>& getLayers() const { return m_layers; }

private:
    std::vector<LayerT<float>*> m_layers;
};

// Components firstComponent to firstComponent + 3 of a custom-float layer
// presented as a colour layer, for reading; components beyond the source's
// count read as 0, alpha as 1.
class ColorFromCFLayer : public LayerT<Color> {
public:
    ColorFromCFLayer(const std::string& name, CustomFloatLayer* source, uint32_t firstComponent);

    // Refused: logs and stores nothing.
    void pasteRegion(const Region& region, const Color* pixels, int32_t stride) override;
    void readRegion(const Region& region, Color* pixels, int32_t stride) override;

    CustomFloatLayer* getSource() const { return m_source; }
    uint32_t getFirstComponent() const { return m_firstComponent; }

protected:
    CustomFloatLayer* m_source;
    uint32_t m_firstComponent;
};

// The same view for reading and writing: a paste reads the source's block,
// overwrites the view's components (as many of r, g, b, a as the source has
// from firstComponent on) and pastes the block back.
class ColorFromCFLayerRW : public ColorFromCFLayer {
public:
    ColorFromCFLayerRW(const std::string& name, CustomFloatLayer* source,
                       uint32_t firstComponent);

    void pasteRegion(const Region& region, const Color* pixels, int32_t stride) override;

private:
    CustomFloatLayer* m_target;
};

// A colour layer presented as a custom-float layer of four components
// (r, g, b, a), for reading only.
class CFFromColorLayer : public CustomFloatLayer {
public:
    CFFromColorLayer(const std::string& name, LayerT<Color>* source);

    // Refused: logs and stores nothing.
    void pasteRegion(const Region& region, const float* pixels, int32_t stride) override;
    void readRegion(const Region& region, float* pixels, int32_t stride) override;

    LayerT<Color>* getSource() const { return m_source; }

private:
    LayerT<Color>* m_source;
};

} // namespace zr
