/*
 * Builds named nodes and turns the events they raise into short texts that a test can compare as a
 * list. NodeEventLog::watch hooks listeners onto a node, each listener appends to the shared lines
 * vector, and take hands over what has gathered and starts afresh. One log can watch several
 * nodes, so the order of events between them shows in a single list. The listeners point back at
 * the log, so it must stay alive and in place while a watched node can still raise events.
 */
#pragma once

// Node trees for scene tests and a recorder of the events nodes raise, as "<node>:<event>" lines
// (with the argument where it tells cases apart).

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Scene.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kstest {

using NodePtr = ks::IntrusivePtr<ks::Node>;

// A named node, optionally appended to a parent.
inline NodePtr makeNode(const std::string& name, ks::Node* parent = nullptr) {
    // The name goes in through the constructor, before setParent, so the node already has it while
    // it is being attached.
    NodePtr node = new ks::Node(name);
    if (parent) node->setParent(parent);
    return node;
}

// A scene root for hierarchy tests: a real scene, made without a render root (so without a
// render scene).
class SceneRootNode final : public ks::Scene {
public:
    explicit SceneRootNode(const std::string& name) : ks::Scene(name) {}
};

// Records the events of every node it watches, in the order they are raised.
class NodeEventLog {
public:
    // Call it before the step under test, since earlier events leave no line. Nothing here takes
    // the listeners off again.
    void watch(ks::Node* node) {
        using N = ks::Node;
        // Copied once, so the prefix stays the same if the node is renamed later; names inside the
        // parentheses are read when the event fires.
        const std::string name = node->getName();
        auto line = [this, name](const std::string& text) { lines.push_back(name + ":" + text); };
        node->addEventListener<N::ParentChanged>(
            [line](N*, auto& e) { line("ParentChanged(" + nameOf(e.template get<0>()) + ")"); });
        node->addEventListener<N::ChildAdded>(
            [line](N*, auto& e) { line("ChildAdded(" + nameOf(e.template get<0>()) + ")"); });
        node->addEventListener<N::ChildRemoved>(
            [line](N*, auto& e) { line("ChildRemoved(" + nameOf(e.template get<0>()) + ")"); });
        node->addEventListener<N::SiblingOrderChanged>(
            [line](N*, auto&) { line("SiblingOrderChanged"); });
        node->addEventListener<N::SiblingIndexChanged>([line](N*, auto& e) {
            line("SiblingIndexChanged(" + std::to_string(e.template get<0>()) + ")");
        });
        node->addEventListener<N::Reattach>([line](N*, auto&) { line("Reattach"); });
        node->addEventListener<N::RemovePersistRootNode>(
            [line](N*, auto&) { line("RemovePersistRootNode"); });
        node->addEventListener<N::ActiveNode>([line](N*, auto& e) {
            line(std::string("ActiveNode(") + (e.template get<0>() ? "true" : "false") + ")");
        });
        node->addEventListener<N::SceneUpdated>([line](N*, auto&) { line("SceneUpdated"); });
        // Logged as a plain decimal number, so expected texts hold the numeric value and not an
        // enumerator's name.
        node->addEventListener<N::TransformChanged>([line](N*, auto& e) {
            line("TransformChanged(" + std::to_string(uint32_t(e.template get<0>())) + ")");
        });
        node->addEventListener<N::LocalPositionUpdated>([line](N*, auto& e) {
            line("LocalPositionUpdated(" +
                 numbers({e.template get<0>(), e.template get<1>(), e.template get<2>()}) + ")");
        });
        // Carries no values: the line shows that a rotation was reported, not which one.
        node->addEventListener<N::LocalRotationUpdated>(
            [line](N*, auto&) { line("LocalRotationUpdated"); });
        node->addEventListener<N::LocalScaleUpdated>([line](N*, auto& e) {
            line("LocalScaleUpdated(" +
                 numbers({e.template get<0>(), e.template get<1>(), e.template get<2>()}) + ")");
        });
        node->addEventListener<N::LocalRTSUpdated>([line](N*, auto&) { line("LocalRTSUpdated"); });
        node->addEventListener<N::LayerChanged>([line](N*, auto& e) {
            line("LayerChanged(" + std::to_string(e.template get<0>()) + ")");
        });
        node->addEventListener<N::MobilityChanged>([line](N*, auto&) { line("MobilityChanged"); });
        node->addEventListener<N::BatchCreated>([line](N*, auto& e) {
            line(std::string("BatchCreated(") + (e.template get<0>() ? "true" : "false") + ")");
        });
    }

    // The swap leaves lines empty, so the next call returns just what was raised after this one.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

    std::vector<std::string> lines;

private:
    static std::string nameOf(const ks::Node* node) { return node ? node->getName() : "null"; }
    // %g keeps six significant digits and drops trailing zeros: {1, 2.5, 0} gives "1,2.5,0".
    static std::string numbers(std::initializer_list<float> values) {
        std::string out;
        for (float v : values) {
            char text[32];
            std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
            if (!out.empty()) out += ",";
            out += text;
        }
        return out;
    }
};

} // namespace kstest
