// The handover sweep (tools/handover_sweep.py runs this bundle). Its cases come from the binding
// tables (tools/bindgen/handovers.py): every member through which a script gives a native
// object another object to name. For each case the holder and what it is handed are made from
// script inside a function, handed over and let go of; after a full collection what was handed
// over is used: read back and touched, drawn in a frame, and the holder destroyed. A second pass
// lets go of the holder too, where the engine keeps it (a model in the render scene, a draw
// info listed by an entity), and reaches it again through the engine.
//   kestrel-game tests/bindings/handover -- --cases FILE
// One line a case: "handover: <holder>.<member>: ok", ": fail <why>", ": no maker <class>", or
// ": none <why>" for a hand-written member that takes no object.
(function (global) {
    'use strict';

    var FRAME = 1 / 60;
    var WORLD_LAYER = 1 << 30;
    var UI_LAYER = 1 << 25;
    var F_RGB32F = 32, F_RG32F = 21, F_RGBA32F = 44, F_RGBA8 = 35; // gfx Format numbers
    var T_SAMPLER2D = 28;
    var STAGE_VERTEX = 0x1, STAGE_FRAGMENT = 0x10;

    function say(text) { console.log('handover: ' + text); }

    var argv = jsb.process.argv;
    var dashes = argv.indexOf('--');
    var gameArgs = dashes < 0 ? [] : argv.slice(dashes + 1);
    var casesPath = gameArgs[gameArgs.indexOf('--cases') + 1];
    // The render graph's world (--graph, with the layouts archive --layouts FILE) runs the
    // cases of the graph's pipeline and builders in place of the forward pipeline's.
    var graphWorld = gameArgs.indexOf('--graph') >= 0;
    var files = jsb.fileUtils || jsb.FileUtils.getInstance();
    var cases = gameArgs.indexOf('--cases') < 0 ? [] :
        JSON.parse(files.getStringFromFile(casesPath));

    // ---- what a game has: device, root, pipeline, a scene with a camera and a model drawn,
    // and the 2D batcher drawing one entity -------------------------------------------------

    var device = gfx.DeviceManager.create();
    // The graph's layouts are loaded before any effect, which registers its programs in them.
    if (graphWorld) {
        var layouts = files.getDataFromFile(gameArgs[gameArgs.indexOf('--layouts') + 1]);
        if (!render.Factory.init(device, new Uint8Array(layouts))) {
            throw new Error('the render graph did not load its layouts');
        }
    }
    var root = new jsb.Root(device);
    root._initialize(null);
    var builtins = jsb.BuiltinResMgr.getInstance();
    builtins.initBuiltinRes();
    var pipeline = null;
    var graph = null;
    if (graphWorld) {
        if (root.setRenderPipeline()) graph = render.Factory.createPipeline();
        if (!graph) throw new Error('the render graph pipeline did not start');
    } else {
        pipeline = new nr.ForwardPipeline();
        pipeline.initialize({tag: 0, flows: []});
        root.setRenderPipeline(pipeline);
    }

    function attribute(name, format, location) {
        var a = new jsb.IAttributeInfo();
        a.name = name;
        a.format = format;
        a.location = location;
        return a;
    }
    function samplerTexture(name, binding) {
        var info = new jsb.ISamplerTextureInfo();
        info.binding = binding;
        info.name = name;
        info.type = T_SAMPLER2D;
        info.count = 1;
        info.stageFlags = STAGE_FRAGMENT;
        return info;
    }
    function textHash(text) { // FNV-1a, 32 bits
        var h = 2166136261;
        for (var i = 0; i < text.length; ++i) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
        return h >>> 0;
    }
    // One pass of one shader that samples mainTexture.
    function makeEffect(name, vert, frag, attributes) {
        var shader = new jsb.IShaderInfo();
        shader.name = name + '|vs|fs';
        shader.hash = textHash(name + '\n' + vert + '\n' + frag);
        var source = new jsb.IShaderSource();
        source.vert = vert;
        source.frag = frag;
        shader.glsl4 = source;
        shader.glsl3 = source;
        shader.attributes = attributes;
        var samplers = [samplerTexture('mainTexture', 0)];
        shader.samplerTextures = samplers;
        var descriptor = new jsb.IDescriptorInfo();
        descriptor.rate = 0;
        descriptor.samplerTextures = samplers;
        shader.descriptors = [descriptor];
        if (graphWorld) {
            // The render graph reads the sets by rate: the model's, then the material's.
            var batch = new jsb.IDescriptorInfo();
            batch.rate = 1;
            batch.samplerTextures = samplers;
            shader.descriptors = [new jsb.IDescriptorInfo(), batch];
        }
        var effect = new jsb.EffectAsset();
        effect._uuid = name;
        effect.name = name;
        effect.shaders = [shader];
        var technique = new jsb.ITechniqueInfo();
        var pass = new jsb.IPassInfoFull();
        pass.program = shader.name;
        pass.properties = {mainTexture: {value: 'white', type: T_SAMPLER2D}};
        technique.passes = [pass];
        effect.techniques = [technique];
        effect.onLoaded();
        return effect;
    }
    var MESH_VERT = 'layout(location = 0) in vec3 a_position;\n' +
        'layout(location = 1) in vec3 a_normal;\n' +
        'layout(location = 2) in vec2 a_texCoord;\n' +
        'layout(location = 0) out vec2 v_uv;\n' +
        'void main() { v_uv = a_texCoord + a_normal.xy * 0.0; gl_Position = vec4(a_position, 1.0); }';
    var MESH_FRAG = 'precision mediump float;\n' +
        'layout(set = 1, binding = 0) uniform sampler2D mainTexture;\n' +
        'layout(location = 0) in vec2 v_uv;\n' +
        'layout(location = 0) out vec4 o_color;\n' +
        'void main() { o_color = texture(mainTexture, v_uv); }';
    var meshAttributes = function () {
        return [attribute('a_position', F_RGB32F, 0), attribute('a_normal', F_RGB32F, 1),
                attribute('a_texCoord', F_RG32F, 2)];
    };
    var meshEffect = makeEffect('handover-mesh', MESH_VERT, MESH_FRAG, meshAttributes());
    var spriteEffect = makeEffect('handover-sprite',
        'layout(location = 0) in vec3 a_position;\n' +
        'layout(location = 1) in vec2 a_texCoord;\n' +
        'layout(location = 2) in vec4 a_color;\n' +
        'layout(location = 0) out vec4 v_color;\n' +
        'void main() { v_color = a_color; gl_Position = vec4(a_position, 1.0); }',
        'precision mediump float;\n' +
        'layout(set = 1, binding = 0) uniform sampler2D mainTexture;\n' +
        'layout(location = 0) in vec4 v_color;\n' +
        'layout(location = 0) out vec4 o_color;\n' +
        'void main() { o_color = v_color * texture(mainTexture, vec2(0.5)); }',
        [attribute('a_position', F_RGB32F, 0), attribute('a_texCoord', F_RG32F, 1),
         attribute('a_color', F_RGBA32F, 2)]);
    function makeMaterial(effect) {
        var material = new jsb.Material();
        var info = new jsb.IMaterialInfo();
        info.effectAsset = effect || meshEffect;
        material.initialize(info);
        return material;
    }
    // A unit box: positions, normals, uvs.
    function boxGeometry() {
        var p = [], n = [], uv = [], idx = [];
        var faces = [[0, 0, 1], [0, 0, -1], [1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]];
        faces.forEach(function (f, i) {
            var u = f[1] !== 0 ? [1, 0, 0] : [f[2] !== 0 ? f[2] : 0, 0, f[0] !== 0 ? -f[0] : 0];
            var v = [f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2],
                     f[0] * u[1] - f[1] * u[0]];
            [[-1, -1], [1, -1], [1, 1], [-1, 1]].forEach(function (c) {
                for (var k = 0; k < 3; ++k) p.push(0.5 * (f[k] + c[0] * u[k] + c[1] * v[k]));
                n.push(f[0], f[1], f[2]);
                uv.push((c[0] + 1) / 2, (c[1] + 1) / 2);
            });
            var b = i * 4;
            idx.push(b, b + 1, b + 2, b, b + 2, b + 3);
        });
        var g = new jsb.IGeometry();
        g.positions = p;
        g.normals = n;
        g.uvs = uv;
        g.indices = idx;
        return g;
    }
    function makeMesh() { return jsb.MeshUtils.createMesh(boxGeometry()); }

    var world = new jsb.Scene('world');
    var renderScene = world.getRenderScene();
    // A camera on a node of its own, `z` units back, drawing the layers it sees.
    function addCamera(name, z, projection, priority, clearFlag, visibility) {
        var eye = new jsb.Node(name + '-eye');
        world.addChild(eye);
        eye.setPositionInternal(0, 0, z, false);
        var made = root.createCamera();
        made.initialize({name: name, node: eye, window: root.mainWindow,
                         projection: projection, priority: priority});
        if (projection === 0) made.orthoHeight = root.mainWindow.height / 2;
        made.clearFlag = clearFlag;
        made.visibility = visibility;
        made.attachToScene(renderScene);
        made.enabled = true;
        return made;
    }
    var camera = addCamera('main', 6, 1, 0, 7, WORLD_LAYER);
    var sunNode = new jsb.Node('sun');
    world.addChild(sunNode);
    var sun = new jsb.DirectionalLight();
    sun.initialize();
    sun.node = sunNode;
    renderScene.addDirectionalLight(sun);
    renderScene.setMainLight(sun);
    var envMesh = makeMesh();
    var envMaterial = makeMaterial();
    // Models of the world: made the way a game makes them, drawn while in the render scene.
    function makeModel(Kind, name) {
        var node = new jsb.Node(name || 'model');
        world.addChild(node);
        var model = new (Kind || jsb.Model)();
        model.initialize();
        model.node = node;
        model.transform = node;
        model.initSubModel(0, envMesh.renderingSubMeshes[0], envMaterial);
        model.createBoundingShape({x: -0.5, y: -0.5, z: -0.5}, {x: 0.5, y: 0.5, z: 0.5});
        model.visFlags = WORLD_LAYER;
        model.enabled = true;
        return model;
    }
    var envModel = makeModel(jsb.Model, 'box');
    renderScene.addModel(envModel);

    addCamera('ui', 1000, 0, 1, 6, UI_LAYER);
    var batcher = root.getBatcher2D();
    var spriteMaterial = makeMaterial(spriteEffect);
    var FLOATS = 9; // a 2D vertex: position, uv, colour
    var meshWords = new Uint32Array(4);
    meshWords[0] = 16 * 4 * FLOATS * 4;
    var vData = new Float32Array(16 * 4 * FLOATS);
    var iData = new Uint16Array(16 * 6);
    var uiMesh = new n2d.UIMeshBuffer();
    uiMesh.initialize(batcher.getDefaultAttribute());
    uiMesh.syncSharedBufferToNative(meshWords);
    uiMesh.vData = vData;
    uiMesh.iData = iData;
    batcher.syncMeshBuffersToNative(0, [uiMesh]);
    // The batcher draws nodes active in the hierarchy: the script side keeps that flag in the
    // node's shared block (byte 16).
    function activate(node) { new Uint8Array(node._initAndReturnSharedBuffer())[16] = 1; }
    var hud = new jsb.Node('hud');
    world.addChild(hud);
    hud.setLayer(UI_LAYER);
    // A node whose block the script holds forwards its events to methods of its script object,
    // which a game's engine layer defines; the sweep's nodes take them and do nothing.
    ['_onActiveNode', '_onChildAdded', '_onChildRemoved', '_onReAttach',
     '_onRemovePersistRootNode', '_onSiblingIndexChanged', '_onSceneUpdated',
     '_onLocalPositionUpdated', '_onLocalRotationUpdated', '_onLocalScaleUpdated',
     '_onLocalPositionRotationScaleUpdated'].forEach(function (method) {
        if (typeof jsb.Node.prototype[method] !== 'function') {
            jsb.Node.prototype[method] = function () {};
        }
    });
    // A draw info ready to draw a quad from the shared mesh buffer.
    function fillDrawInfo(draw, material) {
        var local = new Float32Array(4 * FLOATS);
        [[0, 0], [50, 0], [0, 50], [50, 50]].forEach(function (c, v) {
            local[v * FLOATS] = c[0];
            local[v * FLOATS + 1] = c[1];
            for (var k = 0; k < 4; ++k) local[v * FLOATS + 5 + k] = 1;
        });
        draw.drawInfoType = 0;
        draw.stride = FLOATS;
        draw.vbCount = 4;
        draw.ibCount = 6;
        draw.dataHash = 1;
        draw.vertDirty = true;
        draw.material = material || spriteMaterial;
        draw.setMeshBuffer(uiMesh);
        draw.vbBuffer = vData;
        draw.ibBuffer = new Uint16Array([0, 1, 2, 1, 3, 2]);
        draw.iDataBuffer = iData;
        draw.setRender2dBufferToNative(local);
        return draw;
    }
    // An entity on a node of the HUD; `dynamic` lists its draw infos (kind 1).
    function makeEntity(dynamic, name) {
        var node = new jsb.Node(name || 'sprite');
        hud.addChild(node);
        node.setLayer(UI_LAYER);
        var entity = new n2d.RenderEntity(dynamic ? 1 : 0);
        entity.node = node;
        new Uint8Array(entity.getEntitySharedBufferForJS())[10] = 1; // enabled
        activate(node);
        return entity;
    }
    var envEntity = makeEntity(false, 'env-sprite');
    envEntity.staticDrawInfoSize = 1;
    fillDrawInfo(envEntity.getStaticRenderDrawInfo(0));
    var dynamicEntity = makeEntity(true, 'env-dynamic');
    activate(hud);
    batcher.syncRootNodesToNative([hud]);

    var frames = 0;
    // The graph's passes are built each frame: the scene into the window, and beside it a
    // colour target that a case's passes may read. A case's builders are made between the
    // frame's beginSetup and endSetup (openSetup), and the frame closes the setup.
    var LOAD_CLEAR = 1, STORE = 0, STORE_DISCARD = 1, F_DEPTH_STENCIL = 55;
    var SCENE_OPAQUE_MASKED_BLEND = 0x7;
    var setupOpen = false;
    function openSetup() {
        if (setupOpen) return;
        var window = root.mainWindow;
        var colour = window.framebuffer.colorTextures[0];
        graph.beginSetup();
        graph.addRenderWindow('main', colour.format, colour.width, colour.height, window);
        graph.addDepthStencil('depth', F_DEPTH_STENCIL, colour.width, colour.height);
        graph.addRenderTarget('held-colour', colour.format, colour.width, colour.height);
        var pass = graph.addRenderPass(colour.width, colour.height, 'default');
        pass.addRenderTarget('main', LOAD_CLEAR, STORE, {x: 0, y: 0, z: 0, w: 1});
        pass.addDepthStencil('depth', LOAD_CLEAR, STORE_DISCARD, 1, 0, 6);
        pass.addQueue().addScene(camera, SCENE_OPAQUE_MASKED_BLEND);
        setupOpen = true;
    }
    // A pass of a case's own, into the colour target beside the window.
    function casePass() {
        openSetup();
        var colour = root.mainWindow.framebuffer.colorTextures[0];
        var pass = graph.addRenderPass(colour.width, colour.height, 'default');
        pass.addRenderTarget('held-colour', LOAD_CLEAR, STORE, {x: 0, y: 0, z: 0, w: 1});
        return pass;
    }

    var middlewareManager = middleware.MiddlewareManager.getInstance();
    function drawFrame() {
        frames++;
        middlewareManager.update(FRAME);
        middlewareManager.render(FRAME);
        if (graph) {
            openSetup();
            graph.endSetup();
            setupOpen = false;
        }
        root.frameMove(FRAME, frames);
    }

    // A small skeleton of the game's: three bones, a slot with a region, an IK and a transform
    // constraint, an event and one animation; its atlas page is a texture of the game's.
    var RIG = {
        skeleton: {hash: 'handover-rig', spine: '3.8.99', width: 32, height: 32},
        bones: [{name: 'root'}, {name: 'upper', parent: 'root', length: 10},
                {name: 'lower', parent: 'upper', length: 10, x: 10},
                {name: 'aim', parent: 'root', x: 20}],
        slots: [{name: 'body', bone: 'upper', attachment: 'body'},
                {name: 'track', bone: 'root', attachment: 'rail'}],
        ik: [{name: 'reach', bones: ['upper', 'lower'], target: 'aim'}],
        transform: [{name: 'follow', bones: ['lower'], target: 'aim'}],
        path: [{name: 'rail', bones: ['lower'], target: 'track'}],
        skins: [{name: 'default', attachments: {
            body: {body: {width: 8, height: 8}},
            track: {rail: {type: 'path', lengths: [10], vertexCount: 3,
                           vertices: [0, 0, 5, 5, 10, 0]}}}}],
        events: {hit: {}},
        animations: {wave: {bones: {upper: {rotate: [{time: 0, angle: 0}, {time: 1, angle: 30}]}},
                            events: [{time: 0.5, name: 'hit'}]}},
    };
    var RIG_ATLAS = 'rig.png\nsize: 8, 8\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n' +
        'body\n  rotate: false\n  xy: 0, 0\n  size: 8, 8\n  orig: 8, 8\n  offset: 0, 0\n' +
        '  index: -1\n';
    var rigPage = new middleware.Texture2D();
    rigPage.setPixelsWide(8);
    rigPage.setPixelsHigh(8);
    var rigTexture = new jsb.Texture2D();
    rigTexture.create(8, 8);
    rigPage.setRealTexture(rigTexture);
    var rigData = spine.initSkeletonData('handover-rig', JSON.stringify(RIG), RIG_ATLAS,
                                         {'rig.png': rigPage}, 1);
    if (!rigData) throw new Error('the sweep\'s skeleton did not load');
    // Runtime objects belong to a skeleton: what is made from one keeps the skeleton's script
    // object (a property of its own) for as long as the script holds it.
    function ofSkeleton(pick) {
        return function () {
            var skeleton = new spine.Skeleton(rigData);
            var made = pick(skeleton);
            if (made) made.handoverSkeleton = skeleton;
            return made;
        };
    }
    function makeRenderer(Kind) {
        var renderer = new Kind();
        spine.initSkeletonRenderer(renderer, 'handover-rig');
        return renderer;
    }

    // ---- makers: a fresh object of each class, made from script ----------------------------

    var BUFFER_VERTEX = 0x20, BUFFER_UNIFORM = 0x10, MEMORY_DEVICE = 0x1, MEMORY_HOST = 0x2;
    var TEXTURE_SAMPLED = 0x4, TEXTURE_COLOR = 0x10;
    var D_UNIFORM_BUFFER = 0x1, D_SAMPLER_TEXTURE = 0x10;
    function makeBuffer() {
        return device.createBuffer({usage: BUFFER_VERTEX | BUFFER_UNIFORM,
                                    memUsage: MEMORY_DEVICE | MEMORY_HOST, size: 256,
                                    stride: 16}, false);
    }
    function makeTexture() {
        return device.createTexture({format: F_RGBA8, width: 4, height: 4,
                                     usage: TEXTURE_SAMPLED | TEXTURE_COLOR}, false);
    }
    function makeRenderPass() { return device.createRenderPass({colorAttachments: [{format: F_RGBA8}]}); }
    function makeLayout() {
        return device.createDescriptorSetLayout({bindings: [
            {binding: 0, descriptorType: D_UNIFORM_BUFFER, count: 1, stageFlags: STAGE_VERTEX},
            {binding: 1, descriptorType: D_SAMPLER_TEXTURE, count: 1, stageFlags: STAGE_FRAGMENT}]});
    }
    function makeShader() {
        return device.createShader({name: 'handover-shader', stages: [
            {stage: STAGE_VERTEX, source: 'layout(location = 0) in vec3 a_position;\n' +
                'void main() { gl_Position = vec4(a_position, 1.0); }'},
            {stage: STAGE_FRAGMENT, source: 'precision mediump float;\n' +
                'layout(location = 0) out vec4 o_color;\n' +
                'void main() { o_color = vec4(1.0); }'}],
            attributes: [{name: 'a_position', format: F_RGB32F, location: 0}]});
    }
    function makeLight(Kind) {
        return function () {
            var light = new Kind();
            light.initialize();
            light.node = new jsb.Node('light');
            return light;
        };
    }
    function makeScene() {
        var scene = new jsb.RenderScene();
        scene.initialize({name: 'held'});
        return scene;
    }
    function makeCamera() {
        var made = new jsb.Camera(device);
        made.initialize({name: 'held', node: new jsb.Node('held-eye'), window: root.mainWindow,
                         projection: 1, priority: 2});
        made.attachToScene(renderScene); // what culls and lights read
        return made;
    }
    function makeWindow() {
        var window = new jsb.RenderWindow();
        window.initialize(device, {title: 'held', width: 8, height: 8,
                                   renderPassInfo: {colorAttachments: [{format: F_RGBA8}]}});
        return window;
    }
    function makeImage() {
        var image = new jsb.ImageAsset();
        image.setWidth(4);
        image.setHeight(4);
        image.format = 35; // RGBA8888, as the textures the cases give it to
        image.setData(new Uint8Array(64));
        return image;
    }
    function makeTexture2D() {
        var texture = new jsb.Texture2D();
        texture.create(4, 4);
        return texture;
    }
    function makeTextureCube() {
        var texture = new jsb.TextureCube();
        texture.reset({width: 2, height: 2, format: 35, mipmapLevel: 1});
        return texture;
    }
    function makeSkeleton() {
        var skeleton = new jsb.Skeleton();
        skeleton.joints = ['a'];
        skeleton._setBindposes([new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                                  0, 0, 0, 1])]);
        skeleton.hash = 77;
        return skeleton;
    }
    function plain(Kind) { return function () { return new Kind(); }; }
    // Objects the game has one of: handed over, never let go of or destroyed by a case.
    var shared = [device, root, builtins, batcher];
    if (pipeline) shared.push(pipeline, pipeline.globalDSManager, pipeline.pipelineSceneData);
    if (graph) shared.push(graph);
    function one(object) { return function () { return object; }; }

    var MAKERS = {
        'gfx.Buffer': makeBuffer,
        'gfx.Texture': makeTexture,
        'gfx.Sampler': function () { return device.getSampler({}); },
        'gfx.RenderPass': makeRenderPass,
        'gfx.Framebuffer': function () {
            return device.createFramebuffer({renderPass: makeRenderPass(),
                                             colorTextures: [makeTexture()]});
        },
        'gfx.DescriptorSetLayout': makeLayout,
        'gfx.DescriptorSet': function () { return device.createDescriptorSet({layout: makeLayout()}); },
        'gfx.PipelineLayout': function () { return device.createPipelineLayout({setLayouts: [makeLayout()]}); },
        'gfx.InputAssembler': function () {
            return device.createInputAssembler({
                attributes: [{name: 'a_position', format: F_RGB32F}],
                vertexBuffers: [makeBuffer()]});
        },
        'gfx.CommandBuffer': function () {
            return device.createCommandBuffer({queue: device.queue, type: 0});
        },
        'gfx.Queue': function () { return device.createQueue({type: 0}); },
        'gfx.Shader': makeShader,
        'gfx.PipelineState': function () {
            return device.createPipelineState({
                shader: makeShader(),
                pipelineLayout: device.createPipelineLayout({setLayouts: []}),
                renderPass: device.createRenderPass({colorAttachments: [{format: F_RGBA8}],
                                                     depthStencilAttachment: {format: 55}}),
                inputState: {attributes: [{name: 'a_position', format: F_RGB32F}]}});
        },
        'gfx.GeneralBarrier': function () { return device.getGeneralBarrier({prevAccesses: 1, nextAccesses: 2}); },
        'gfx.Device': one(device),
        'gfx.Swapchain': function () {
            var main = root.mainWindow.swapchain;
            return device.createSwapchain({windowId: main.getWindowId(),
                                           windowHandle: main.getWindowHandle(), width: 8,
                                           height: 8});
        },
        'gfx.BlendState': plain(gfx.BlendState),
        'gfx.BufferBarrierInfo': plain(gfx.BufferBarrierInfo),
        'gfx.BufferViewInfo': plain(gfx.BufferViewInfo),
        'gfx.ColorAttachment': plain(gfx.ColorAttachment),
        'gfx.CommandBufferInfo': plain(gfx.CommandBufferInfo),
        'gfx.DepthStencilAttachment': plain(gfx.DepthStencilAttachment),
        'gfx.DescriptorSetInfo': plain(gfx.DescriptorSetInfo),
        'gfx.DescriptorSetLayoutBinding': plain(gfx.DescriptorSetLayoutBinding),
        'gfx.DispatchInfo': plain(gfx.DispatchInfo),
        'gfx.FramebufferInfo': plain(gfx.FramebufferInfo),
        'gfx.InputAssemblerInfo': plain(gfx.InputAssemblerInfo),
        'gfx.PipelineLayoutInfo': plain(gfx.PipelineLayoutInfo),
        'gfx.PipelineStateInfo': plain(gfx.PipelineStateInfo),
        'gfx.SubpassDependency': plain(gfx.SubpassDependency),
        'gfx.TextureBarrierInfo': plain(gfx.TextureBarrierInfo),
        'gfx.TextureViewInfo': plain(gfx.TextureViewInfo),

        'jsb.Node': function () { return new jsb.Node('held'); },
        'jsb.Scene': function () { return new jsb.Scene('held'); },
        'jsb.Root': one(root),
        'jsb.BuiltinResMgr': one(builtins),
        'jsb.Mesh': makeMesh,
        'jsb.RenderingSubMesh': function () { return makeMesh().renderingSubMeshes[0]; },
        'jsb.EffectAsset': function () {
            return makeEffect('handover-mesh', MESH_VERT, MESH_FRAG, meshAttributes());
        },
        'jsb.Material': makeMaterial,
        'jsb.Pass': function () {
            var material = makeMaterial();
            var pass = material.getPasses()[0];
            // A pass is placed in a model through its material (the second pass's keeper).
            pass.handoverMaterial = material;
            return pass;
        },
        'jsb.Asset': makeTexture2D,
        'jsb.TextureBase': makeTexture2D,
        'jsb.SimpleTexture': makeTexture2D,
        'jsb.Texture2D': makeTexture2D,
        'jsb.TextureCube': makeTextureCube,
        'jsb.ImageAsset': makeImage,
        'jsb.ITextureCubeMipmap': function () {
            var mipmap = new jsb.ITextureCubeMipmap();
            ['front', 'back', 'left', 'right', 'top', 'bottom'].forEach(function (face) {
                mipmap[face] = makeImage();
            });
            return mipmap;
        },
        'jsb.Skeleton': makeSkeleton,
        'jsb.MorphRendering': function () { return new jsb.StdMorphRendering(makeMesh(), device); },
        'jsb.MorphRenderingInstance': function () {
            return new jsb.StdMorphRendering(makeMesh(), device).createInstance();
        },
        'jsb.Model': function () { return makeModel(jsb.Model, 'held'); },
        'jsb.SkinningModel': function () { return makeModel(jsb.SkinningModel, 'held'); },
        'jsb.BakedSkinningModel': function () { return makeModel(jsb.BakedSkinningModel, 'held'); },
        'jsb.MorphModel': function () { return makeModel(jsb.MorphModel, 'held'); },
        'jsb.SubModel': function () {
            var subModel = new jsb.SubModel();
            subModel.initialize(makeMesh().renderingSubMeshes[0], makeMaterial().getPasses(), null);
            return subModel;
        },
        'jsb.RenderScene': makeScene,
        'jsb.Camera': makeCamera,
        'jsb.RenderWindow': makeWindow,
        'jsb.Light': makeLight(jsb.PointLight),
        'jsb.DirectionalLight': makeLight(jsb.DirectionalLight),
        'jsb.PointLight': makeLight(jsb.PointLight),
        'jsb.SphereLight': makeLight(jsb.SphereLight),
        'jsb.SpotLight': makeLight(jsb.SpotLight),
        'jsb.RangedDirectionalLight': makeLight(jsb.RangedDirectionalLight),
        'jsb.LODGroup': plain(jsb.LODGroup),
        'jsb.LODData': plain(jsb.LODData),
        'jsb.SceneGlobals': plain(jsb.SceneGlobals),
        'jsb.AmbientInfo': plain(jsb.AmbientInfo),
        'jsb.ShadowsInfo': plain(jsb.ShadowsInfo),
        'jsb.SkyboxInfo': plain(jsb.SkyboxInfo),
        'jsb.FogInfo': plain(jsb.FogInfo),
        'jsb.OctreeInfo': plain(jsb.OctreeInfo),
        'jsb.LightProbeInfo': plain(jsb.LightProbeInfo),
        'jsb.SkinInfo': plain(jsb.SkinInfo),
        'jsb.PostSettingsInfo': plain(jsb.PostSettingsInfo),
        'jsb.Ambient': plain(jsb.Ambient),
        'jsb.Fog': plain(jsb.Fog),
        'jsb.Shadows': plain(jsb.Shadows),
        'jsb.Skybox': plain(jsb.Skybox),
        'jsb.Skin': plain(jsb.Skin),
        'jsb.PostSettings': plain(jsb.PostSettings),
        'jsb.Octree': plain(jsb.Octree),
        'jsb.LightProbes': plain(jsb.LightProbes),
        'jsb.LightProbesData': plain(jsb.LightProbesData),
        'jsb.ReflectionProbe': function () {
            var probe = new jsb.ReflectionProbe(1);
            probe.initialize(new jsb.Node('probe'), new jsb.Node('probe-camera'));
            return probe;
        },
        'jsb.ProgramLib': function () { return jsb.ProgramLib.getInstance(); },
        'jsb.SceneAsset': plain(jsb.SceneAsset),
        'jsb.IMaterialInfo': plain(jsb.IMaterialInfo),
        'jsb.IMaterialInstanceInfo': plain(jsb.IMaterialInstanceInfo),
        'jsb.ICameraInfo': plain(jsb.ICameraInfo),
        'jsb.IRenderWindowInfo': plain(jsb.IRenderWindowInfo),
        'jsb.IRaycastResult': plain(jsb.IRaycastResult),
        'ns.AABB': function () { return new ns.AABB(0, 0, 0, 1, 1, 1); },
        'ns.Frustum': plain(ns.Frustum),

        'n2d.RenderDrawInfo': function () { return fillDrawInfo(new n2d.RenderDrawInfo()); },
        'n2d.RenderEntity': function () { return makeEntity(true, 'held-entity'); },
        'n2d.UIMeshBuffer': function () {
            var buffer = new n2d.UIMeshBuffer();
            buffer.initialize(batcher.getDefaultAttribute());
            return buffer;
        },
        'n2d.UIModelProxy': plain(n2d.UIModelProxy),
        'n2d.Batcher2d': one(batcher),
        'n2d.LocalDSBF': plain(n2d.LocalDSBF),

        'nr.RenderPipeline': one(pipeline),
        'nr.InstancedBuffer': function () {
            return new nr.InstancedBuffer(makeMaterial().getPasses()[0]);
        },
        'nr.RenderFlow': function () {
            var flow = new nr.RenderFlow();
            flow.initialize({name: 'held', priority: 0, tag: 0, stages: []});
            return flow;
        },
        'nr.RenderStage': function () {
            var stage = new nr.RenderStage();
            stage.initialize({name: 'held', priority: 0, tag: 0, renderQueues: []});
            return stage;
        },
        'nr.ShadowStage': function () {
            var stage = new nr.ShadowStage();
            stage.initialize(nr.ShadowStage.getInitializeInfo());
            return stage;
        },
        'nr.ReflectionProbeStage': function () {
            var stage = new nr.ReflectionProbeStage();
            stage.initialize(nr.ReflectionProbeStage.getInitializeInfo());
            return stage;
        },
        'nr.ShadowTransformInfo': function () { return new nr.ShadowTransformInfo(2); },
        'nr.InstancedItem': plain(nr.InstancedItem),
        'nr.RenderElem': plain(nr.RenderElem),
        'nr.RenderObject': plain(nr.RenderObject),
        'nr.RenderPass': plain(nr.RenderPass),
        'nr.InternalBindingInst': plain(nr.InternalBindingInst),
        'nr.RenderFlowInfo': plain(nr.RenderFlowInfo),
        'nr.RenderStageInfo': plain(nr.RenderStageInfo),
        'nr.RenderPipelineInfo': plain(nr.RenderPipelineInfo),
        'nr.RenderQueueDesc': plain(nr.RenderQueueDesc),
        'nr.GlobalDSManager': function () { return pipeline.globalDSManager; },
        'nr.PipelineSceneData': function () { return pipeline.pipelineSceneData; },

        'render.PipelineRuntime': function () { openSetup(); return graph; },
        'render.BasicPipeline': function () { openSetup(); return graph; },
        'render.Setter': casePass,
        'render.BasicRenderPassBuilder': casePass,
        'render.RenderQueueBuilder': function () { return casePass().addQueue(); },
        'render.RenderSubpassBuilder': function () { return casePass().addRenderSubpass('default'); },
        'render.ComputeSubpassBuilder': function () { return casePass().addComputeSubpass('default'); },
        'render.ComputePassBuilder': function () { openSetup(); return graph.addComputePass('default'); },
        'render.ComputeQueueBuilder': function () {
            openSetup();
            return graph.addComputePass('default').addQueue();
        },

        'middleware.Texture2D': function () {
            var texture = new middleware.Texture2D();
            texture.setPixelsWide(4);
            texture.setPixelsHigh(4);
            texture.setRealTexture(makeTexture2D());
            return texture;
        },
        'middleware.SpriteFrame': plain(middleware.SpriteFrame),

        'spine.SkeletonData': plain(spine.SkeletonData),
        'spine.Skeleton': function () { return new spine.Skeleton(rigData); },
        'spine.Bone': ofSkeleton(function (k) { return k.findBone('aim'); }),
        'spine.Slot': ofSkeleton(function (k) { return k.findSlot('body'); }),
        'spine.IkConstraint': ofSkeleton(function (k) { return k.findIkConstraint('reach'); }),
        'spine.TransformConstraint': ofSkeleton(function (k) {
            return k.findTransformConstraint('follow');
        }),
        'spine.PathConstraint': ofSkeleton(function (k) { return k.findPathConstraint('rail'); }),
        'spine.BoneData': function () { return new spine.BoneData(9, 'held'); },
        'spine.SlotData': function () { return rigData.findSlot('body'); },
        'spine.IkConstraintData': function () { return new spine.IkConstraintData('held'); },
        'spine.PathConstraintData': function () { return new spine.PathConstraintData('held'); },
        'spine.Skin': function () { return new spine.Skin('held'); },
        'spine.Attachment': function () { return new spine.MeshAttachment('held'); },
        'spine.VertexAttachment': function () { return new spine.MeshAttachment('held'); },
        'spine.MeshAttachment': function () { return new spine.MeshAttachment('held'); },
        'spine.ClippingAttachment': function () { return new spine.ClippingAttachment('held'); },
        'spine.Animation': function () { return new spine.Animation('held', [], 1); },
        'spine.AnimationStateData': function () { return new spine.AnimationStateData(rigData); },
        'spine.AnimationState': function () {
            return new spine.AnimationState(new spine.AnimationStateData(rigData));
        },
        'spine.TrackEntry': plain(spine.TrackEntry),
        'spine.Event': function () { return new spine.Event(0, rigData.findEvent('hit')); },
        'spine.EventQueueEntry': function () { return new spine.EventQueueEntry(0, null, null); },
        'spine.Color': function () { return new spine.Color(1, 1, 1, 1); },
        'spine.DeformTimeline': function () { return new spine.DeformTimeline(1); },
        'spine.EventTimeline': function () { return new spine.EventTimeline(1); },
        'spine.SkeletonBounds': plain(spine.SkeletonBounds),
        'spine.TextureAtlasPage': function () { return new spine.TextureAtlasPage('held'); },
        'spine.TextureAtlasRegion': plain(spine.TextureAtlasRegion),
        'spine.VertexEffectDelegate': plain(spine.VertexEffectDelegate),
        'spine.Skin.AttachmentMap.Entry': function () {
            return new spine.Skin.AttachmentMap.Entry(0, 'held', new spine.MeshAttachment('held'));
        },
        'spine.SkeletonRenderer': function () { return makeRenderer(spine.SkeletonRenderer); },
        'spine.SkeletonAnimation': function () { return makeRenderer(spine.SkeletonAnimation); },
        'spine.SkeletonCacheAnimation': function () {
            return new spine.SkeletonCacheAnimation('handover-rig', false);
        },
    };
    shared.push(jsb.ProgramLib.getInstance());

    // Arguments of hand-written members (the tables do not list them), in the generator's
    // terms: a class name is an object made by its maker, '[class]' a list of one; other values
    // are passed as they are. null: the member takes no object, so it is no handover.
    var HAND_WRITTEN = {
        'n2d.UIMeshBuffer.syncSharedBufferToNative': null,
        'n2d.RenderDrawInfo.setRender2dBufferToNative': null,
        'n2d.RenderEntity.addDynamicRenderDrawInfo': ['n2d.RenderDrawInfo'],
        'n2d.RenderEntity.setDynamicRenderDrawInfo': ['n2d.RenderDrawInfo', 0],
        'n2d.Batcher2d.syncMeshBuffersToNative': [1, '[n2d.UIMeshBuffer]'],
        'n2d.Batcher2d.syncRootNodesToNative': ['[jsb.Node]'],
        'jsb.Mesh.IStruct.setMinPosition': null,
        'jsb.Mesh.IStruct.setMaxPosition': null,
        'middleware.Texture2D.setTexParamCallback': null,
        'middleware.Texture2D.setRealTexture': ['jsb.Texture2D'],
        'middleware.SharedBufferManager.setResizeCallback': null,
        'jsb.AssetsManager.setVersionCompareHandle': null,
        'jsb.AssetsManager.setVerifyCallback': null,
        'jsb.AssetsManager.setEventCallback': null,
        'jsb.Downloader.setOnTaskProgress': null,
        'jsb.LightProbeInfo.addNode': ['jsb.Node'],
        'jsb.Node._setChildren': ['[jsb.Node]'],
        'jsb.Model._updateInstancedAttributes': null,
        'jsb.SubModel.setInstancedAttribute': null,
        'jsb.SubModel.initialize': ['jsb.RenderingSubMesh', '[jsb.Pass]', null],
        'jsb.Pass.setUniform': null,
        'jsb.Camera.initialize': [{name: 'held', node: 'jsb.Node', window: 'jsb.RenderWindow',
                                   projection: 1}],
        'jsb.MaterialInstance.setRebuildPSOCallback': null,
        'nr.PipelineSceneData.addRenderObject': ['nr.RenderObject'],
        'nr.PipelineSceneData.addValidPunctualLight': ['jsb.PointLight'],
        'nr.PipelineSceneData.setShadowFramebuffer': ['jsb.DirectionalLight', 'gfx.Framebuffer'],
        'nr.GlobalDSManager.activate': ['gfx.Device'],
        'nr.RenderFlow.activate': ['nr.RenderPipeline'],
        'nr.RenderStage.activate': ['nr.RenderPipeline', 'nr.RenderFlow'],
        'jsb.LightProbeInfo.activate': ['jsb.Scene', 'jsb.LightProbes'],
        'jsb.BakedSkinningModel.syncAnimInfoForJS': ['gfx.Buffer', new Float32Array(4),
                                                      new Uint8Array(4)],
        // Copies of records, or refused: nothing is named.
        'gfx.BlendState.setTarget': null,
        'jsb.RasterizerStateInfo.assignToGFXRasterizerState': null,
        'jsb.DepthStencilStateInfo.assignToGFXDepthStencilState': null,
        'jsb.BlendTargetInfo.assignToGFXBlendTarget': null,
        'jsb.BlendStateInfo.assignToGFXBlendState': null,
        'jsb.Asset.setNativeAsset': null,
    };

    // What a holder needs before it takes a handover, by case.
    var PREPARE = {
        // A draw info takes a model or a sub-node only while it draws that kind of thing.
        'n2d.RenderDrawInfo.model': function (draw) { draw.drawInfoType = 1; },
        'n2d.RenderDrawInfo.subNode': function (draw) { draw.drawInfoType = 3; },
        'jsb.LODGroup.updateLOD': function (group) { group.insertLOD(0, new jsb.LODData()); },
    };

    // Holders of a case that differ from their class's maker.
    var HOLDERS = {
        // The pipeline's own manager changes only with its pipeline.
        'nr.GlobalDSManager.activate': function () { return new nr.GlobalDSManager(); },
    };

    // Getters of a handover's name that read something else.
    var NOT_READ_BACK = {
        'jsb.Skybox.setSkyboxMaterial': 'the skybox\'s own instance of the material',
    };

    // Cases the world cannot run, and why: they are reported without a maker.
    var UNMADE = {
        'jsb.Root._initialize': 'a second start of the root of the world',
        'nr.RenderFlow.activate': 'the binding takes only a pipeline that lists the flow',
        'nr.RenderStage.activate': 'the binding takes only a flow and pipeline that list the stage',
    };

    function trackListener(animation) {
        return [animation.setAnimation(0, 'wave', true), function () {}];
    }

    // Values of the other arguments that the defaults do not make plausible, by case and
    // argument index.
    var ARGUMENTS = {
        'jsb.Material.setPropertyTextureBase': {0: 'mainTexture'},
        'jsb.Material.setPropertyGFXTexture': {0: 'mainTexture'},
        'jsb.Material.setPropertyTextureBaseArray': {0: 'mainTexture'},
        'jsb.Material.setPropertyGFXTextureArray': {0: 'mainTexture'},
        'gfx.DescriptorSet.bindTexture': {0: 1},
        'gfx.DescriptorSet.bindTextureJSB': {0: 1},
        'gfx.DescriptorSet.bindSampler': {0: 1},
        'gfx.DescriptorSet.bindSamplerJSB': {0: 1},
        // A skeleton's constraints aim at bones and slots of their own skeleton.
        'spine.IkConstraint.target': function (ik) {
            return [ik.handoverSkeleton.findBone('aim')];
        },
        'spine.TransformConstraint.target': function (tc) {
            return [tc.handoverSkeleton.findBone('aim')];
        },
        'spine.PathConstraint.target': function (pc) {
            return [pc.handoverSkeleton.findSlot('body')];
        },
        'spine.Slot.attachment': function (slot) {
            return [slot.handoverSkeleton.getAttachment('body', 'body')];
        },
        'spine.Skeleton.skin': function (skeleton) { return [skeleton.data.defaultSkin]; },
        'spine.AnimationState.setAnimation': function (state) {
            return [0, state.data.skeletonData.findAnimation('wave'), true];
        },
        'spine.AnimationState.addAnimation': function (state) {
            return [0, state.data.skeletonData.findAnimation('wave'), true, 0];
        },
        'spine.AnimationStateData.setMixWith': function (data) {
            var wave = data.skeletonData.findAnimation('wave');
            return [wave, wave, 0.2];
        },
        'spine.SkeletonRenderer.setSlotTexture': {0: 'body'},
        // A listener goes on an entry of the animation's own tracks.
        'spine.SkeletonAnimation.setTrackStartListener': trackListener,
        'spine.SkeletonAnimation.setTrackInterruptListener': trackListener,
        'spine.SkeletonAnimation.setTrackEndListener': trackListener,
        'spine.SkeletonAnimation.setTrackDisposeListener': trackListener,
        'spine.SkeletonAnimation.setTrackCompleteListenerNative': trackListener,
        'spine.SkeletonAnimation.setTrackEventListener': trackListener,
        'render.BasicRenderPassBuilder.addTexture': {0: 'held-colour', 1: 'mainTexture'},
        'render.RenderSubpassBuilder.addTexture': {0: 'held-colour', 1: 'mainTexture'},
        'render.ComputeSubpassBuilder.addTexture': {0: 'held-colour', 1: 'mainTexture'},
        'render.ComputePassBuilder.addTexture': {0: 'held-colour', 1: 'mainTexture'},
        'render.Setter.setTexture': {0: 'mainTexture'},
        'render.Setter.setSampler': {0: 'mainTexture'},
        'render.BasicPipeline.addRenderWindow': {0: 'held-window', 1: F_RGBA8, 2: 8, 3: 8},
        'render.BasicPipeline.updateRenderWindow': {0: 'main'},
        'render.BasicPipeline.addExternalTexture': {0: 'held-external'},
        'render.BasicPipeline.updateExternalTexture': {0: 'held-colour'},
        'spine.SkeletonRenderer.initWithSkeleton': function () {
            return [new spine.Skeleton(rigData), false, false, false];
        },
    };

    // Where the engine keeps a holder a script let go of, and how to reach it again: returns
    // {fetch, release} (release takes it out again, so later cases find the world as it was).
    // A holder that only the engine makes where it keeps it has a keeper with `make` instead,
    // which gives {holder, fetch, release}.
    function lastOf(list) { return list[list.length - 1]; }
    function inModel(material) {
        var model = makeModel(jsb.Model, 'keeper');
        model.setSubModelMaterial(0, material);
        renderScene.addModel(model);
        return model;
    }
    var KEEPERS = {
        'jsb.Model': function (model) {
            renderScene.addModel(model);
            return {fetch: function () { return lastOf(renderScene.models); },
                    release: function (m) { renderScene.removeModel(m); }};
        },
        'jsb.Material': function (material) {
            dynamicEntity.addDynamicRenderDrawInfo(fillDrawInfo(new n2d.RenderDrawInfo(),
                                                                material));
            return {fetch: function () { return dynamicEntity.getRenderDrawInfoAt(0).material; },
                    release: function () { dynamicEntity.clearDynamicRenderDrawInfos(); }};
        },
        'jsb.Pass': function (pass) {
            inModel(pass.handoverMaterial);
            return {fetch: function () { return lastOf(renderScene.models).subModels[0].getPass(0); },
                    release: function () { renderScene.removeModel(lastOf(renderScene.models)); }};
        },
        'jsb.Node': function (node) {
            var parent = new jsb.Node('keeper');
            world.addChild(parent);
            parent.addChild(node);
            return {fetch: function () { return parent.getChildByName(node.name); },
                    release: function () { parent.removeFromParent(); }};
        },
        'n2d.RenderDrawInfo': function (draw) {
            dynamicEntity.addDynamicRenderDrawInfo(draw);
            return {fetch: function () { return dynamicEntity.getRenderDrawInfoAt(0); },
                    release: function () { dynamicEntity.clearDynamicRenderDrawInfos(); }};
        },
        'jsb.Camera': function (made) {
            renderScene.addCamera(made);
            return {fetch: function () { return lastOf(renderScene.cameras); },
                    release: function (c) { renderScene.removeCamera(c); }};
        },
        'jsb.LODGroup': function (group) {
            renderScene.addLODGroup(group);
            return {fetch: function () { return lastOf(renderScene.lodGroups); },
                    release: function (g) { renderScene.removeLODGroup(g); }};
        },
        'jsb.SubModel': {make: function () {
            var model = makeModel(jsb.Model, 'keeper');
            renderScene.addModel(model);
            return {holder: model.subModels[0],
                    fetch: function () { return lastOf(renderScene.models).subModels[0]; },
                    release: function () { renderScene.removeModel(lastOf(renderScene.models)); }};
        }},
        'jsb.RenderScene': {make: function () {
            return {holder: root.createScene({name: 'kept'}),
                    fetch: function () { return lastOf(root.scenes); },
                    release: function (scene) { root.destroyScene(scene); }};
        }},
        'jsb.RenderWindow': {make: function () {
            return {holder: root.createWindow({title: 'kept', width: 8, height: 8,
                                               renderPassInfo: {colorAttachments: [{format: F_RGBA8}]}}),
                    fetch: function () { return lastOf(root.windows); },
                    release: function (window) { root.destroyWindow(window); }};
        }},
        'jsb.LODData': function (data) {
            var group = new jsb.LODGroup();
            group.insertLOD(0, data);
            renderScene.addLODGroup(group);
            return {fetch: function () { return lastOf(renderScene.lodGroups).lodDataArray[0]; },
                    release: function () { renderScene.removeLODGroup(lastOf(renderScene.lodGroups)); }};
        },
        // The node an entity is made on holds it; the batcher draws it every frame.
        'n2d.RenderEntity': function (entity) {
            var node = entity.node;
            return {fetch: null, release: function () { node.removeFromParent(); }};
        },
        'jsb.SceneGlobals': function (globals) {
            var scene = new jsb.Scene('keeper');
            scene.setSceneGlobals(globals);
            return {fetch: function () { return scene.getSceneGlobals(); },
                    release: function () {}};
        },
    };
    // Lights in the lists of the render scene.
    [['jsb.Light', 'PointLight', 'pointLights'], ['jsb.PointLight', 'PointLight', 'pointLights'],
     ['jsb.SphereLight', 'SphereLight', 'sphereLights'],
     ['jsb.SpotLight', 'SpotLight', 'spotLights'],
     ['jsb.RangedDirectionalLight', 'RangedDirLight', 'rangedDirLights']].forEach(function (l) {
        KEEPERS[l[0]] = function (light) {
            renderScene['add' + l[1]](light);
            return {fetch: function () { return lastOf(renderScene[l[2]]); },
                    release: function (made) { renderScene['remove' + l[1]](made); }};
        };
    });
    // The middleware manager holds a scheduled animation until it stops: let go of, it runs on
    // with the frames, where only they can reach it.
    ['spine.SkeletonRenderer', 'spine.SkeletonAnimation', 'spine.SkeletonCacheAnimation'].forEach(
        function (kind) {
            KEEPERS[kind] = function (animation) {
                animation.beginSchedule();
                return {fetch: null, release: function () {}};
            };
        });
    ['jsb.SkinningModel', 'jsb.BakedSkinningModel', 'jsb.MorphModel'].forEach(function (kind) {
        KEEPERS[kind] = KEEPERS['jsb.Model'];
    });
    // The infos a scene's globals hold.
    ['Ambient', 'Shadows', 'Skybox', 'Fog', 'Octree', 'LightProbe', 'Skin', 'PostSettings'].forEach(
        function (kind) {
            KEEPERS['jsb.' + kind + 'Info'] = function (info) {
                var globals = new jsb.SceneGlobals();
                globals['set' + kind + 'Info'](info);
                return {fetch: function () { return globals['get' + kind + 'Info'](); },
                        release: function () {}};
            };
        });

    // ---- running a case ----------------------------------------------------------------------

    function MissingMaker(name) { this.name = name; }

    function make(name) {
        var maker = MAKERS[name];
        if (!maker) throw new MissingMaker(name);
        var made = maker();
        if (made === null || made === undefined) throw new Error('the maker of ' + name + ' made nothing');
        return made;
    }
    function isShared(object) { return shared.indexOf(object) >= 0; }

    // A value of a native argument type that a handover will take.
    function defaultValue(type, record) {
        if (record) return {};
        if (type === 'bool') return false;
        if (/^(u?int\d+_t|size_t)$/.test(type)) return 0;
        if (type === 'float' || type === 'double') return 1;
        if (/string|String/.test(type)) return 'handover';
        if (/Vec2$/.test(type)) return {x: 0, y: 0};
        if (/Vec3$/.test(type)) return {x: 0, y: 0, z: 0};
        if (/Vec4$|Color$|Quaternion$/.test(type)) return {x: 0, y: 0, z: 0, w: 1};
        if (/^std::vector</.test(type)) return [];
        if (type === 'object' || /Info$/.test(type)) return {};
        if (type === 'function') return function () {};
        if (/Rect$/.test(type)) return {x: 0, y: 0, width: 4, height: 4};
        if (/Size$/.test(type)) return {width: 4, height: 4};
        return 0; // an enumeration
    }
    // A hand-written member's argument written in the generator's terms (see HAND_WRITTEN).
    function handWrittenValue(value) {
        if (typeof value === 'string' && /^\[.+\]$/.test(value)) return [make(value.slice(1, -1))];
        if (typeof value === 'string' && (MAKERS[value] || /^[a-z0-9]+\.[A-Z]/.test(value))) {
            return make(value);
        }
        if (value && Object.getPrototypeOf(value) === Object.prototype) {
            var out = {};
            Object.keys(value).forEach(function (key) { out[key] = handWrittenValue(value[key]); });
            return out;
        }
        return value;
    }
    // A record whose fields name bound objects: each such field a fresh one (or a list of one).
    function recordOf(arg) {
        var out = {};
        arg.fields.forEach(function (field) {
            out[field.name] = field.list ? [make(field.class)] : make(field.class);
        });
        return out;
    }
    function argumentsOf(c, holder) {
        var given = ARGUMENTS[c.case] || {};
        if (typeof given === 'function') return given(holder);
        var list = c.args === null ? HAND_WRITTEN[c.case].map(handWrittenValue) :
            c.args.map(function (arg, i) {
                if (i in given) return given[i];
                if (arg.fields) return recordOf(arg);
                if (!arg.class) return defaultValue(arg.type, arg.record);
                return arg.list ? [make(arg.class)] : make(arg.class);
            });
        return list;
    }

    // What a read gives, as text: scalars as they are, objects by a few of their properties, so
    // that a read after the collection can be compared with one before it.
    var PROBED = ['name', 'width', 'height', 'size', 'hash', 'count', 'length', 'type',
                  'format', 'stride', 'usage', '_uuid', 'enabled', 'priority'];
    function probe(value, depth) {
        if (value === null || value === undefined || typeof value !== 'object') return String(value);
        if (Array.isArray(value)) {
            return '[' + value.slice(0, 4).map(function (v) { return probe(v, depth); }).join(',') + ']';
        }
        if ((depth || 0) > 0) return 'object';
        var parts = [];
        PROBED.forEach(function (key) {
            if (!(key in value)) return;
            var v = value[key];
            if (typeof v !== 'object' && typeof v !== 'function') parts.push(key + '=' + v);
        });
        return '{' + parts.join(' ') + '}';
    }
    function readBack(holder, getter) {
        if (getter.slice(-2) === '()') return holder[getter.slice(0, -2)]();
        return holder[getter];
    }
    function handOver(holder, c, args) {
        if (c.kind === 'property') holder[c.member] = args[0];
        else holder[c.member].apply(holder, args);
    }

    // Makes the holder and what it is handed, hands it over and lets go of everything but the
    // holder (and what the bundle shares); returns the holder and the read-back as it was.
    function setUp(c, given) {
        var holder = given || (HOLDERS[c.case] || function () { return make(c.holder); })();
        if (PREPARE[c.case]) PREPARE[c.case](holder);
        var args = argumentsOf(c, holder);
        handOver(holder, c, args);
        var before = c.getter ? probe(readBack(holder, c.getter)) : null;
        if (before === 'null' || before === 'undefined' || before === '[]') {
            throw new Error('the handover did not take: ' + c.getter + ' reads ' + before);
        }
        return {holder: holder, before: before};
    }
    // 'cleared' when the read gives null where it gave an object: the holder names what it
    // was given by a weak link, which the object cleared as it went.
    function check(holder, c, before, when) {
        var cleared = false;
        if (c.getter) {
            var after = probe(readBack(holder, c.getter));
            if (after === 'null' && before !== 'null') {
                cleared = true;
            } else if (after !== before) {
                throw new Error(when + ': ' + c.getter + ' read ' + before + ' before the ' +
                                'collection and ' + after + ' after it');
            }
        }
        drawFrame();
        return cleared;
    }

    function firstPass(c) {
        var made = setUp(c);
        jsb.garbageCollect();
        var cleared = check(made.holder, c, made.before, 'held by the script');
        if (typeof made.holder.destroy === 'function' && !isShared(made.holder)) {
            made.holder.destroy();
            drawFrame();
        }
        return {cleared: cleared};
    }
    // The holder let go of too, kept by the engine; `ran` false when the engine keeps no such
    // holder, or its keeper sets the member itself.
    function secondPass(c) {
        var keeper = KEEPERS[c.holder];
        if (!keeper) return {ran: false};
        say('begin ' + c.case + ' kept by the engine');
        var kept = (function () {
            var made, reach;
            if (keeper.make) {
                reach = keeper.make();
                made = setUp(c, reach.holder);
            } else {
                made = setUp(c);
                reach = keeper(made.holder);
            }
            // A keeper that sets the member itself (a model added to a scene names that
            // scene) leaves nothing of the handover to check.
            if (c.getter && probe(readBack(made.holder, c.getter)) !== made.before) {
                reach.release(made.holder);
                return null;
            }
            return {before: made.before, reach: reach};
        })();
        if (!kept) return {ran: false};
        jsb.garbageCollect();
        if (!kept.reach.fetch) {
            // Nothing of the engine gives the holder back: the frames alone use what it names.
            drawFrame();
            drawFrame();
            kept.reach.release();
            return {ran: true, cleared: false};
        }
        var holder = kept.reach.fetch();
        if (!holder) throw new Error('kept by the engine: the holder cannot be reached again');
        var cleared = check(holder, c, kept.before, 'kept by the engine');
        kept.reach.release(holder);
        holder = null;
        jsb.garbageCollect();
        drawFrame();
        return {ran: true, cleared: cleared};
    }

    function runCase(c) {
        if (c.args === null && !(c.case in HAND_WRITTEN)) {
            return 'no maker ' + c.case + ' (a hand-written member: its arguments)';
        }
        if (c.args === null && HAND_WRITTEN[c.case] === null) return 'none takes no object';
        if (c.case in UNMADE) return 'no maker ' + c.case + ' (' + UNMADE[c.case] + ')';
        if (c.case in NOT_READ_BACK) c.getter = null;
        try {
            var first = firstPass(c);
            var second = secondPass(c);
            if (first.cleared || second.cleared) return 'ok cleared: a weak link';
            return second.ran ? 'ok' : 'ok held by the script only';
        } catch (e) {
            if (e instanceof MissingMaker) return 'no maker ' + e.name;
            return 'fail ' + (e && e.message ? e.message : String(e)).split('\n')[0];
        }
    }

    // A case a frame, after a few frames of the world alone.
    var next = 0;
    var WARM_UP = 3;
    function frame() {
        if (frames < WARM_UP) {
            drawFrame();
            requestAnimationFrame(frame);
            return;
        }
        if (next < cases.length) {
            var c = cases[next++];
            say('begin ' + c.case + ' held by the script');
            say(c.case + ': ' + runCase(c));
            requestAnimationFrame(frame);
            return;
        }
        say('done ' + cases.length + ' cases');
        __close();
    }
    requestAnimationFrame(frame);
    jsb.onClose = function () { __exit(); };
})(this);
