/*
 * Draws a node's 2D content through one scene model, pairing the entity's listed draw infos with
 * sub-models by index. After initModel, activeSubModels creates missing sub-models and their
 * buffers, then uploadData fills those and hands the model to the first draw info. attachDrawInfo
 * is a separate path: it gives draw infos the models collected through updateModels and leaves the
 * proxy's own model aside. These steps look the entity up from the node on each call and do
 * nothing when there is none.
 */
#include "kestrel/render-2d/UIModelProxy.h"

#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/SubModel.h"

namespace ks {

namespace {

// Null for a missing node, an empty user-data slot or user data of another kind, so callers need
// one test for all three.
RenderEntity* entityOf(Node* node) {
    return node ? dynamic_cast<RenderEntity*>(node->getUserData()) : nullptr;
}

} // namespace

UIModelProxy::UIModelProxy() {
    // Without current settings the device stays null, and activeSubModels then returns before
    // creating anything.
    if (const render::RenderSettings* settings = render::RenderSettings::current()) {
        _device = settings->getDevice();
    }
}

UIModelProxy::~UIModelProxy() { destroy(); }

const std::vector<gfx::Attribute>& UIModelProxy::getAttributes() {
    // The formats take 12 + 16 + 4 = 32 bytes, which is STRIDE. Buffer sizes and the length checks
    // in uploadData rely on that match, so a change to this list needs the same change there.
    static const std::vector<gfx::Attribute> attributes = {
        {"a_position", gfx::Format::RGB32F, false, 0, false, 0},
        {"a_color", gfx::Format::RGBA32F, false, 0, false, 0},
        {"a_dist", gfx::Format::R32F, false, 0, false, 0},
    };
    return attributes;
}

void UIModelProxy::initModel(Node* node) {
    _model = new scene::Model();
    _model->initialize();
    _model->setNode(node);
    _model->setTransform(node);
    _node = node;
}

void UIModelProxy::attachNode(Node* node) { _node = node; }

void UIModelProxy::activeSubModels() {
    RenderEntity* entity = entityOf(_node);
    if (!_model || entity == nullptr || _device == nullptr) return;
    const std::vector<RenderDrawInfo*>& drawInfos = entity->getDynamicRenderDrawInfos();
    // Starts past the sub-models already present: with 2 of them and 5 draw infos, indices 2, 3
    // and 4 are handled. Surplus sub-models are not removed.
    for (size_t i = _model->getSubModels().size(); i < drawInfos.size(); ++i) {
        RenderDrawInfo* drawInfo = drawInfos[i];
        // Ends the pass instead of skipping the entry, as a sub-model's index must equal its draw
        // info's. Later entries wait for a call that finds this one filled.
        if (drawInfo == nullptr) break;
        if (_model->getSubModels().size() >= i + 1) continue;
        // Created at full size: 32 * 65535 = 2097120 vertex bytes, and below 262140 index bytes,
        // enough for 131070 16-bit indices. uploadData later resizes both to the written data.
        IntrusivePtr<gfx::Buffer> vb =
            _device->createBuffer({gfx::BufferUsageBit::VERTEX | gfx::BufferUsageBit::TRANSFER_DST,
                                   gfx::MemoryUsageBit::DEVICE, STRIDE * MAX_VERTICES, STRIDE});
        IntrusivePtr<gfx::Buffer> ib =
            _device->createBuffer({gfx::BufferUsageBit::INDEX | gfx::BufferUsageBit::TRANSFER_DST,
                                   gfx::MemoryUsageBit::DEVICE, INDEX_BYTES, sizeof(uint16_t)});
        IntrusivePtr<RenderingSubMesh> subMesh = new RenderingSubMesh(
            {vb}, getAttributes(), gfx::PrimitiveMode::TRIANGLE_LIST, ib.get());
        subMesh->setSubMeshIdx(0);
        _model->initSubModel(static_cast<int32_t>(i), subMesh.get(), drawInfo->getMaterial());
        _subMeshes.push_back(subMesh);
    }
}

void UIModelProxy::uploadData() {
    RenderEntity* entity = entityOf(_node);
    if (!_model || entity == nullptr) return;
    const std::vector<RenderDrawInfo*>& drawInfos = entity->getDynamicRenderDrawInfos();
    const auto& subModels = _model->getSubModels();
    // Stops at the shorter list, so draw infos that have no sub-model yet are left out.
    for (size_t i = 0; i < drawInfos.size() && i < subModels.size(); ++i) {
        RenderDrawInfo* drawInfo = drawInfos[i];
        if (drawInfo == nullptr || !subModels[i]) continue;
        // Written vertex and index counts, not offsets.
        const uint32_t vertices = drawInfo->getVertexOffset();
        const uint32_t indices = drawInfo->getIndexOffset();
        if (vertices == 0 || indices == 0) continue;
        gfx::InputAssembler* ia = subModels[i]->getInputAssembler();
        if (ia == nullptr || ia->getVertexBuffers().empty() || ia->getIndexBuffer() == nullptr) {
            continue;
        }
        // Script arrays may be shorter than the counts claim: read nothing past their end.
        const uint64_t vertexBytes = uint64_t{vertices} * STRIDE;
        // For 4 vertices and 6 indices the sizes are 128 and 12 bytes, so the arrays must hold at
        // least 32 floats and 6 indices. The 64-bit products keep large counts from wrapping below
        // the limits.
        const uint64_t indexBytes = uint64_t{indices} * sizeof(uint16_t);
        if (drawInfo->getVDataBuffer() == nullptr || drawInfo->getIDataBuffer() == nullptr ||
            vertexBytes > uint64_t{drawInfo->getVDataBufferLength()} * sizeof(float) ||
            indices > drawInfo->getIDataBufferLength()) {
            KS_LOG_ERROR(
                "UIModelProxy: %u vertices and %u indices exceed the data arrays, "
                "nothing uploaded",
                vertices, indices);
            continue;
        }
        gfx::Buffer* vb = ia->getVertexBuffers()[0];
        // Sized to exactly this upload, so the buffer can shrink as well as grow.
        vb->resize(static_cast<uint32_t>(vertexBytes));
        vb->update(drawInfo->getVDataBuffer(), static_cast<uint32_t>(vertexBytes));
        ia->setVertexCount(vertices);
        gfx::Buffer* ib = ia->getIndexBuffer();
        ib->resize(static_cast<uint32_t>(indexBytes));
        ib->update(drawInfo->getIDataBuffer(), static_cast<uint32_t>(indexBytes));
        ia->setIndexCount(indices);
    }
    // The one model carries all the sub-models, so only the first draw info receives it.
    if (!drawInfos.empty() && drawInfos[0] != nullptr) drawInfos[0]->setModel(_model.get());
}

void UIModelProxy::attachDrawInfo() {
    RenderEntity* entity = entityOf(_node);
    if (entity == nullptr) return;
    const std::vector<RenderDrawInfo*>& drawInfos = entity->getDynamicRenderDrawInfos();
    // Models are matched by position, so unequal counts attach nothing: 2 draw infos with 3 models
    // leave both draw infos unchanged.
    if (drawInfos.empty() || drawInfos.size() != _models.size()) return;
    for (size_t i = 0; i < drawInfos.size(); ++i) {
        // An entry of another kind is passed over but still uses up its index, so the model at
        // that position goes unused.
        if (drawInfos[i] != nullptr &&
            drawInfos[i]->getDrawInfoType() == DrawInfoKind::SCENE_MODEL) {
            drawInfos[i]->setModel(_models[i]);
        }
    }
}

void UIModelProxy::destroy() {
    if (_model) {
        // A current root takes care of destroying the model; without one the model is destroyed
        // directly. Clearing _model afterwards makes a repeated call, such as the destructor's,
        // harmless here.
        if (render::RenderRoot* root = render::RenderRoot::current()) {
            root->destroyModel(_model.get());
        } else {
            _model->destroy();
        }
        _model = nullptr;
    }
    _subMeshes.clear();
    _models.clear();
}

} // namespace ks
