// The showcase: a lit 3D scene, 2D over it, a skeleton animation and a sound, built from script
// through the engine's bindings, as a game would. The frame is the game's: its frame callback
// (run by the adapter's gameTick) turns nodes, drives the middleware manager and ends with
// Root.frameMove.
//   kestrel-game samples/showcase [--frames N] [-- forward|deferred|graph [--play-frames N]
//                                                 [--swap-mesh|--drop-model]
//                                                 [--collect-every-frame]]
// --swap-mesh and --drop-model change one model, to show that the frame check catches it;
// --collect-every-frame runs a full garbage collection before every Root.frameMove, to show
// that the game need hold nothing for the engine's sake.
(function (global) {
    'use strict';

    var FRAME = 1 / 60;
    var WORLD_LAYER = 1 << 30;
    var UI_LAYER = 1 << 25;
    var MODEL_ROWS = 10;
    var MODEL_COLUMNS = 10;

    function log(text) { console.log('showcase: ' + text); }

    // The game's own arguments: what follows "--" on the command line.
    var argv = jsb.process.argv;
    var dashes = argv.indexOf('--');
    var gameArgs = dashes < 0 ? [] : argv.slice(dashes + 1);
    var pipelineName = 'forward';
    var swapMesh = false;
    var dropModel = false;
    var collectEveryFrame = false;
    var playFrames = 300; // the game ends itself after these, unless a frame limit comes first
    gameArgs.forEach(function (a, i) {
        if (a === '--play-frames') playFrames = Number(gameArgs[i + 1]) || playFrames;
        if (a === 'forward' || a === 'deferred' || a === 'graph') pipelineName = a;
        else if (a === '--swap-mesh') swapMesh = true;
        else if (a === '--drop-model') dropModel = true;
        else if (a === '--collect-every-frame') collectEveryFrame = true;
    });

    // ---- assets: every file is checked before anything is built ---------------------------

    var files = jsb.fileUtils || jsb.FileUtils.getInstance();
    var ASSETS = ['assets/crate.png', 'assets/hero.json', 'assets/hero.atlas', 'assets/hero.png',
                  'assets/chime.wav', 'assets/layout-graph.bin'];
    ASSETS.forEach(function (name) {
        if (!files.isFileExist(name) || files.getDataFromFile(name).byteLength === 0) {
            log('missing asset ' + name + ': run python3 tools/make_showcase_assets.py');
            throw new Error('missing asset ' + name);
        }
    });
    function broken(name, why) {
        log('broken asset ' + name + ': ' + why);
        throw new Error('broken asset ' + name);
    }
    var hero = null;
    try {
        hero = JSON.parse(files.getStringFromFile('assets/hero.json'));
    } catch (e) {
        broken('assets/hero.json', e.message);
    }
    if (!hero || !Array.isArray(hero.bones) || !Array.isArray(hero.skins)) {
        broken('assets/hero.json', 'no bones or skins');
    }
    // The atlas names its page image and a region for every attachment of the skeleton.
    var atlas = files.getStringFromFile('assets/hero.atlas').split('\n').map(function (line) {
        return line.trim();
    });
    if (atlas[0] !== 'hero.png' || !/^size: *\d+, *\d+$/.test(atlas[1] || '')) {
        broken('assets/hero.atlas', 'no page hero.png with its size');
    }
    hero.skins.forEach(function (skin) {
        Object.keys(skin.attachments || {}).forEach(function (slot) {
            Object.keys(skin.attachments[slot]).forEach(function (name) {
                if (atlas.indexOf(name) < 0) broken('assets/hero.atlas', 'no region ' + name);
            });
        });
    });

    // ---- start-up: device, render root, built-in resources, pipeline ------------------------

    var device = gfx.DeviceManager.create();
    // The render graph's layouts (tools/make_showcase_assets.py writes them): loaded before any
    // effect is made, as effects register their programs in them.
    if (pipelineName === 'graph') {
        var layouts = files.getDataFromFile('assets/layout-graph.bin');
        if (!render.Factory.init(device, new Uint8Array(layouts))) {
            broken('assets/layout-graph.bin', 'the render graph module did not load it');
        }
    }
    var root = new jsb.Root(device);
    root._initialize(null);
    var builtins = jsb.BuiltinResMgr.getInstance();
    builtins.initBuiltinRes();

    // Shaders of the game's own effects: positions, normals and uvs in; a lit colour out.
    var F_RGB32F = 32; // gfx Format numbers
    var T_SAMPLER2D = 28;
    var STAGE_VERTEX = 0x1;
    var STAGE_FRAGMENT = 0x10;
    var F_RG32F = 21;
    var F_RGBA16UI = 42;
    var F_RGBA32F = 44;
    function attribute(name, format, location) {
        var a = new jsb.IAttributeInfo();
        a.name = name;
        a.format = format;
        a.location = location;
        return a;
    }
    function textHash(text) { // FNV-1a, 32 bits
        var h = 2166136261;
        for (var i = 0; i < text.length; ++i) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
        return h >>> 0;
    }
    // The engine's own uniform blocks, declared member for member as the engine lays them out:
    // the camera's matrices (global set 0, binding 1), filled for each camera, and the model's
    // world matrices (local set 2, binding 0), filled for each model.
    var CAMERA_BLOCK = 'layout(set = 0, binding = 1) uniform KSCamera {\n' +
        '    mat4 ks_matView; mat4 ks_matViewInv; mat4 ks_matProj; mat4 ks_matProjInv;\n' +
        '    mat4 ks_matViewProj; mat4 ks_matViewProjInv;\n' +
        '    vec4 ks_cameraPos; vec4 ks_surfaceTransform; vec4 ks_screenScale;\n' +
        '    vec4 ks_exposure; vec4 ks_mainLitDir; vec4 ks_mainLitColor;\n' +
        '    vec4 ks_ambientSky; vec4 ks_ambientGround; vec4 ks_fogColor;\n' +
        '    vec4 ks_fogBase; vec4 ks_fogAdd; vec4 ks_nearFar; vec4 ks_viewPort;\n' +
        '};\n';
    var LOCAL_BLOCK = 'layout(set = 2, binding = 0) uniform KSLocal {\n' +
        '    mat4 ks_matWorld; mat4 ks_matWorldIT;\n' +
        '    vec4 ks_lightingMapUVParam; vec4 ks_localShadowBias;\n' +
        '    vec4 ks_reflectionProbeData1; vec4 ks_reflectionProbeData2;\n' +
        '    vec4 ks_reflectionProbeBlendData1; vec4 ks_reflectionProbeBlendData2;\n' +
        '};\n';
    // The members of the model's block, for the render graph, which sizes the model's set from
    // the shader's own description (gfx Type numbers: 25 a mat4, 16 a vec4).
    var T_MAT4 = 25, T_FLOAT4 = 16;
    function localBlockInfo() {
        var block = new jsb.IBlockInfo();
        block.name = 'KSLocal';
        block.binding = 0;
        block.members = [['ks_matWorld', T_MAT4], ['ks_matWorldIT', T_MAT4],
                         ['ks_lightingMapUVParam', T_FLOAT4], ['ks_localShadowBias', T_FLOAT4],
                         ['ks_reflectionProbeData1', T_FLOAT4],
                         ['ks_reflectionProbeData2', T_FLOAT4],
                         ['ks_reflectionProbeBlendData1', T_FLOAT4],
                         ['ks_reflectionProbeBlendData2', T_FLOAT4]].map(function (m) {
            return {name: m[0], type: m[1], count: 1};
        });
        block.stageFlags = STAGE_VERTEX;
        return block;
    }
    // The engine blocks a shader reads, by name: the program's layouts place them.
    function builtinBlocks(shader, globalNames, localNames, localTextures) {
        function named(names) {
            return names.map(function (name) { return {name: name, defines: []}; });
        }
        shader.builtins = {globals: {blocks: named(globalNames)},
                           locals: {blocks: named(localNames),
                                    samplerTextures: named(localTextures || [])}};
        if (pipelineName === 'graph' && localNames.indexOf('KSLocal') >= 0) {
            var descriptors = shader.descriptors;
            descriptors[0].blocks = [localBlockInfo()];
            shader.descriptors = descriptors;
        }
    }
    // A model's shader reads both blocks; a 2D one only the camera's (its vertices are placed
    // in the world already), and so does the sky's.
    function modelBlocks(shader) { builtinBlocks(shader, ['KSCamera'], ['KSLocal']); }
    function cameraBlockOnly(shader) { builtinBlocks(shader, ['KSCamera'], []); }
    function makeEffect(name, vert, frag, attributes, passSetup, samplerTextures, shaderSetup) {
        var shader = new jsb.IShaderInfo();
        shader.name = name + '|vs|fs';
        // Programs are told apart by their hash: it must differ between any two of them.
        shader.hash = textHash(name + '\n' + vert + '\n' + frag);
        var source = new jsb.IShaderSource();
        source.vert = vert;
        source.frag = frag;
        shader.glsl4 = source;
        shader.glsl3 = source;
        shader.attributes = attributes;
        if (samplerTextures) {
            shader.samplerTextures = samplerTextures;
            var descriptor = new jsb.IDescriptorInfo();
            descriptor.rate = 0; // per batch: the material's set
            descriptor.samplerTextures = samplerTextures;
            shader.descriptors = [descriptor];
        }
        if (pipelineName === 'graph') {
            // The render graph reads the sets by rate: the model's (none of its own here), then
            // the material's.
            var local = new jsb.IDescriptorInfo();
            var batch = new jsb.IDescriptorInfo();
            batch.rate = 1;
            batch.samplerTextures = samplerTextures || [];
            shader.descriptors = [local, batch];
        }
        if (shaderSetup) shaderSetup(shader);
        var effect = new jsb.EffectAsset();
        effect._uuid = name;
        effect.name = name; // the registry's key
        effect.shaders = [shader];
        var technique = new jsb.ITechniqueInfo();
        var pass = new jsb.IPassInfoFull();
        pass.program = shader.name;
        if (passSetup) passSetup(pass);
        technique.passes = [pass];
        effect.techniques = [technique];
        effect.onLoaded();
        return effect;
    }
    function makeMaterial(effect) {
        var material = new jsb.Material();
        var info = new jsb.IMaterialInfo();
        info.effectAsset = effect;
        material.initialize(info);
        return material;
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
    // Models: placed by their world matrix, seen through the camera; normals turn with the
    // model (the inverse transpose keeps them straight under a scale).
    var MODEL_VERT = 'precision highp float;\n' + CAMERA_BLOCK + LOCAL_BLOCK +
        'layout(location = 0) in vec3 a_position;\n' +
        'layout(location = 1) in vec3 a_normal;\n' +
        'layout(location = 2) in vec2 a_texCoord;\n' +
        'layout(location = 0) out vec3 v_normal;\n' +
        'layout(location = 1) out vec2 v_uv;\n' +
        'void main() {\n' +
        '    v_normal = normalize((ks_matWorldIT * vec4(a_normal, 0.0)).xyz);\n' +
        '    v_uv = a_texCoord;\n' +
        '    gl_Position = ks_matViewProj * ks_matWorld * vec4(a_position, 1.0);\n' +
        '}';
    var standardEffect = makeEffect('showcase-standard', MODEL_VERT,
        'precision mediump float;\n' +
        'layout(set = 1, binding = 0) uniform sampler2D mainTexture;\n' +
        'layout(location = 0) in vec3 v_normal;\n' +
        'layout(location = 1) in vec2 v_uv;\n' +
        'layout(location = 0) out vec4 o_color;\n' +
        'void main() { float l = 0.3 + 0.7 * max(dot(normalize(v_normal), vec3(0.0, 1.0, 0.0)), 0.0);' +
        ' o_color = vec4(vec3(l), 1.0) * texture(mainTexture, v_uv); }',
        [attribute('a_position', F_RGB32F, 0), attribute('a_normal', F_RGB32F, 1),
         attribute('a_texCoord', F_RG32F, 2)],
        function (pass) {
            pass.properties = {mainTexture: {value: 'white', type: T_SAMPLER2D}};
        },
        [samplerTexture('mainTexture', 0)], modelBlocks);
    var standardMaterial = makeMaterial(standardEffect);

    // The 2D batcher clears mask stencils with the material under this name.
    var clearStencilEffect = makeEffect('showcase-clear-stencil',
        'layout(location = 0) in vec3 a_position;\n' +
        'void main() { gl_Position = vec4(a_position, 1.0); }',
        'precision mediump float;\n' +
        'layout(set = 1, binding = 0) uniform sampler2D mainTexture;\n' +
        'layout(location = 0) out vec4 o_color;\n' +
        'void main() { o_color = texture(mainTexture, vec2(0.5)) * 0.0; }',
        [attribute('a_position', F_RGB32F, 0)],
        function (pass) {
            pass.properties = {mainTexture: {value: 'white', type: T_SAMPLER2D}};
        },
        [samplerTexture('mainTexture', 0)]);
    builtins.addAsset('default-clear-stencil', makeMaterial(clearStencilEffect));

    // The effects the pipelines look up by name: a game ships them; the showcase makes its own
    // small ones. Full-screen passes draw the pipeline's quad (position and uv).
    var QUAD_VERT = 'layout(location = 0) in vec2 a_position;\n' +
        'layout(location = 1) in vec2 a_texCoord;\n' +
        'layout(location = 0) out vec2 v_uv;\n' +
        'void main() { v_uv = a_texCoord; gl_Position = vec4(a_position, 0.0, 1.0); }';
    var QUAD_FRAG = 'precision mediump float;\n' +
        'layout(location = 0) in vec2 v_uv;\n' +
        'layout(location = 0) out vec4 o_color;\n' +
        'void main() { o_color = vec4(v_uv, 0.5, 1.0); }';
    var QUAD_ATTRIBUTES = function () {
        return [attribute('a_position', F_RG32F, 0), attribute('a_texCoord', F_RG32F, 1)];
    };
    // Full-screen passes read the pipeline's textures: the G-buffer, or the lit picture.
    function makeQuadEffect(name, passes, phase, textures) {
        var frag = 'precision mediump float;\n';
        var sum = 'vec4(v_uv, 0.5, 1.0)';
        var samplers = [];
        for (var t = 0; t < textures; ++t) {
            frag += 'layout(set = 1, binding = ' + t + ') uniform sampler2D input' + t + ';\n';
            sum += ' + texture(input' + t + ', v_uv)';
            samplers.push(samplerTexture('input' + t, t));
        }
        frag += 'layout(location = 0) in vec2 v_uv;\n' +
            'layout(location = 0) out vec4 o_color;\n' +
            'void main() { o_color = ' + sum + '; }';
        var effect = makeEffect(name, QUAD_VERT, frag, QUAD_ATTRIBUTES(), function (pass) {
            if (phase) pass.phase = phase;
        }, samplers);
        if (passes > 1) {
            var technique = effect.techniques[0];
            var list = technique.passes;
            for (var i = 1; i < passes; ++i) list.push(list[0]);
            technique.passes = list;
            effect.techniques = [technique];
        }
        return effect;
    }
    if (pipelineName !== 'graph') {
        // The render graph's passes are the script's own and use none of these.
        makeQuadEffect('pipeline/deferred-lighting', 1, 'deferred-lighting', 4);
        makeQuadEffect('pipeline/post-process', 1, 'post-process', 1);
        makeQuadEffect('pipeline/bloom', 8, 'bloom', 1);
    }
    // The sky tints one colour by the environment map, which the skybox sets on its material.
    var T_SAMPLER_CUBE = 31;
    var environmentMap = samplerTexture('environmentMap', 0);
    environmentMap.type = T_SAMPLER_CUBE;
    // The sky is a box around the eye: turned by the camera's view but never moved by it, and
    // kept on the far plane; the engine passes the sky's own turn about y (cosine, sine) in
    // ks_surfaceTransform.zw. Its model has no world block of its own.
    var SKY_VERT = 'precision highp float;\n' + CAMERA_BLOCK +
        'layout(location = 0) in vec3 a_position;\n' +
        'layout(location = 1) in vec3 a_normal;\n' +
        'layout(location = 2) in vec2 a_texCoord;\n' +
        'layout(location = 0) out vec3 v_normal;\n' +
        'layout(location = 1) out vec2 v_uv;\n' +
        'void main() {\n' +
        '    vec2 turn = ks_surfaceTransform.zw;\n' +
        '    v_normal = vec3(turn.x * a_position.x - turn.y * a_position.z, a_position.y,\n' +
        '                    turn.y * a_position.x + turn.x * a_position.z);\n' +
        '    v_uv = a_texCoord;\n' +
        '    vec4 p = ks_matProj * vec4(mat3(ks_matView) * a_position, 1.0);\n' +
        '    gl_Position = vec4(p.xy, 0.99999 * p.w, p.w);\n' +
        '}';
    makeEffect('pipeline/skybox', SKY_VERT,
               'precision mediump float;\n' +
               'layout(set = 1, binding = 0) uniform samplerCube environmentMap;\n' +
               'layout(location = 0) in vec3 v_normal;\n' +
               'layout(location = 1) in vec2 v_uv;\n' +
               'layout(location = 0) out vec4 o_color;\n' +
               'void main() { o_color = vec4(0.45, 0.6, 0.85, 1.0) * texture(environmentMap, v_normal); }',
               [attribute('a_position', F_RGB32F, 0), attribute('a_normal', F_RGB32F, 1),
                attribute('a_texCoord', F_RG32F, 2)],
               function (pass) {
                   pass.properties = {environmentMap: {value: 'default', type: T_SAMPLER_CUBE}};
               },
               [environmentMap], cameraBlockOnly);

    var pipeline = null;
    var graph = null;
    if (pipelineName === 'deferred') {
        pipeline = new nr.DeferredPipeline();
        pipeline.initialize({tag: 0, flows: []});
        root.setRenderPipeline(pipeline);
    } else if (pipelineName === 'graph') {
        // The render graph's pipeline is the engine's own; the script builds its passes each
        // frame.
        if (root.setRenderPipeline()) graph = render.Factory.createPipeline();
        if (!graph) {
            log('the render graph pipeline did not start: using the forward pipeline');
            pipelineName = 'forward';
        }
    }
    if (pipelineName === 'forward') {
        pipeline = new nr.ForwardPipeline();
        pipeline.initialize({tag: 0, flows: []});
        root.setRenderPipeline(pipeline);
    }

    // ---- geometry of the built-in primitive shapes -------------------------------------------

    function geometry(positions, normals, uvs, indices) {
        var g = new jsb.IGeometry();
        g.positions = positions;
        g.normals = normals;
        g.uvs = uvs;
        g.indices = indices;
        return g;
    }
    function box() {
        var p = [], n = [], uv = [], idx = [];
        var faces = [[0, 0, 1], [0, 0, -1], [1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]];
        faces.forEach(function (f, i) {
            var u = f[1] !== 0 ? [1, 0, 0] : [f[2] !== 0 ? f[2] : 0, 0, f[0] !== 0 ? -f[0] : 0];
            var v = [f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2], f[0] * u[1] - f[1] * u[0]];
            [[-1, -1], [1, -1], [1, 1], [-1, 1]].forEach(function (c) {
                for (var k = 0; k < 3; ++k) p.push(0.5 * (f[k] + c[0] * u[k] + c[1] * v[k]));
                n.push(f[0], f[1], f[2]);
                uv.push((c[0] + 1) / 2, (c[1] + 1) / 2);
            });
            var b = i * 4;
            idx.push(b, b + 1, b + 2, b, b + 2, b + 3);
        });
        return geometry(p, n, uv, idx);
    }
    // A surface of revolution around y: point(a, b) gives [radius, y, normal x, normal y].
    function revolve(rings, sides, point) {
        var p = [], n = [], uv = [], idx = [];
        for (var r = 0; r <= rings; ++r) {
            for (var s = 0; s <= sides; ++s) {
                var q = point(r / rings);
                var angle = 2 * Math.PI * s / sides;
                var c = Math.cos(angle), si = Math.sin(angle);
                p.push(q[0] * c, q[1], q[0] * si);
                n.push(q[2] * c, q[3], q[2] * si);
                uv.push(s / sides, r / rings);
            }
        }
        for (var r2 = 0; r2 < rings; ++r2) {
            for (var s2 = 0; s2 < sides; ++s2) {
                var a = r2 * (sides + 1) + s2, b = a + sides + 1;
                idx.push(a, b, a + 1, a + 1, b, b + 1);
            }
        }
        return geometry(p, n, uv, idx);
    }
    function sphere(rings) {
        return revolve(rings, rings * 2, function (t) {
            var phi = Math.PI * t;
            return [0.5 * Math.sin(phi), -0.5 * Math.cos(phi), Math.sin(phi), -Math.cos(phi)];
        });
    }
    function torus() {
        var p = [], n = [], uv = [], idx = [];
        var radial = 12, tubular = 24;
        for (var j = 0; j <= radial; ++j) {
            for (var i = 0; i <= tubular; ++i) {
                var u = i / tubular * 2 * Math.PI, v = j / radial * 2 * Math.PI;
                var x = (0.4 + 0.1 * Math.cos(v)) * Math.cos(u);
                var z = (0.4 + 0.1 * Math.cos(v)) * Math.sin(u);
                p.push(x, 0.1 * Math.sin(v), z);
                n.push(Math.cos(v) * Math.cos(u), Math.sin(v), Math.cos(v) * Math.sin(u));
                uv.push(i / tubular, j / radial);
            }
        }
        for (var j2 = 1; j2 <= radial; ++j2) {
            for (var i2 = 1; i2 <= tubular; ++i2) {
                var a = (tubular + 1) * j2 + i2 - 1, b = (tubular + 1) * (j2 - 1) + i2 - 1;
                var c = (tubular + 1) * (j2 - 1) + i2, d = (tubular + 1) * j2 + i2;
                idx.push(a, b, d, b, c, d);
            }
        }
        return geometry(p, n, uv, idx);
    }
    function capsule() {
        return revolve(16, 16, function (t) {
            // Lower cap, side, upper cap.
            if (t < 0.25) {
                var phi = Math.PI / 2 * (t / 0.25);
                return [0.25 * Math.sin(phi), -0.25 - 0.25 * Math.cos(phi), Math.sin(phi),
                        -Math.cos(phi)];
            }
            if (t > 0.75) {
                var psi = Math.PI / 2 * ((t - 0.75) / 0.25);
                return [0.25 * Math.cos(psi), 0.25 + 0.25 * Math.sin(psi), Math.cos(psi),
                        Math.sin(psi)];
            }
            return [0.25, -0.25 + (t - 0.25), 1, 0];
        });
    }
    var meshes = {
        box: jsb.MeshUtils.createMesh(box()),
        sphere: jsb.MeshUtils.createMesh(sphere(12)),
        sphereLow: jsb.MeshUtils.createMesh(sphere(4)),
        torus: jsb.MeshUtils.createMesh(torus()),
        capsule: jsb.MeshUtils.createMesh(capsule()),
    };
    function subMesh(name) { return meshes[name].renderingSubMeshes[0]; }

    // ---- the 3D scene ------------------------------------------------------------------------

    var world = new jsb.Scene('world');
    var renderScene = world.getRenderScene();

    var eye = new jsb.Node('eye');
    world.addChild(eye);
    eye.setPositionInternal(0, 14, 36, false);
    eye.lookAt({x: 0, y: 0, z: 0});
    var camera = root.createCamera();
    camera.initialize({name: 'main', node: eye, window: root.mainWindow, projection: 1,
                       priority: 0});
    camera.fov = 45;
    camera.nearClip = 0.1;
    camera.farClip = 200;
    camera.clearFlag = 14; // the skybox, then depth and stencil cleared
    camera.clearColor = {x: 0.25, y: 0.3, z: 0.4, w: 1};
    camera.visibility = WORLD_LAYER;
    camera.attachToScene(renderScene);
    camera.enabled = true;

    // Lights: the sun with shadows, and two coloured point lights.
    var sunNode = new jsb.Node('sun');
    world.addChild(sunNode);
    var sun = new jsb.DirectionalLight();
    sun.initialize();
    sun.node = sunNode;
    sun.direction = {x: -0.5, y: -1, z: -0.3};
    sun.illuminance = 65000;
    sun.shadowEnabled = true;
    sun.shadowDistance = 40;
    renderScene.addDirectionalLight(sun);
    renderScene.setMainLight(sun);
    var points = [[-6, 3, 0, 1, 0.4, 0.2], [6, 3, 0, 0.2, 0.5, 1]].map(function (d, i) {
        var node = new jsb.Node('lamp' + i);
        world.addChild(node);
        node.setPositionInternal(d[0], d[1], d[2], false);
        var light = new jsb.PointLight();
        light.initialize();
        light.node = node;
        light.color = {x: d[3], y: d[4], z: d[5]};
        light.range = 12;
        light.luminance = 2000;
        renderScene.addPointLight(light);
        return light;
    });

    // Ambient, shadows and fog through the scene's globals.
    var globals = new jsb.SceneGlobals();
    var ambientInfo = new jsb.AmbientInfo();
    ambientInfo.skyIllum = 20000;
    ambientInfo.skyLightingColor = {r: 128, g: 153, b: 204, a: 255};
    ambientInfo.groundLightingColor = {r: 77, g: 64, b: 51, a: 255};
    var shadowsInfo = new jsb.ShadowsInfo();
    shadowsInfo.enabled = true;
    shadowsInfo.type = 1; // shadow map
    shadowsInfo.shadowMapSize = 1024;
    var fogInfo = new jsb.FogInfo();
    fogInfo.enabled = true;
    fogInfo.type = 0; // linear
    fogInfo.fogColor = {r: 64, g: 77, b: 102, a: 255};
    fogInfo.fogStart = 20;
    fogInfo.fogEnd = 80;
    globals.setAmbientInfo(ambientInfo);
    globals.setShadowsInfo(shadowsInfo);
    globals.setFogInfo(fogInfo);
    // The skybox: the engine's default cube map, the scene lit from it, turned a little.
    var skyboxInfo = new jsb.SkyboxInfo();
    skyboxInfo.useHDR = false;
    // Image-based lighting needs its cube map set first, or the skybox falls back to hemisphere
    // lighting.
    skyboxInfo.envmap = builtins.getAsset('default-cube-texture');
    skyboxInfo.envLightingType = 1; // image-based lighting from the cube map, no diffuse map
    skyboxInfo.rotationAngle = 30;
    skyboxInfo.enabled = true;
    globals.setSkyboxInfo(skyboxInfo);
    globals.activate(world);

    // The crate texture, decoded from the bundle's PNG and bound on the standard material.
    var crate = null;
    jsb.loadImage('assets/crate.png', function (image) {
        if (!image || !image.data) {
            log('broken asset assets/crate.png');
            return;
        }
        crate = new jsb.Texture2D();
        crate.create(image.width, image.height);
        crate.uploadData(image.data);
        standardMaterial.setPropertyTextureBase('mainTexture', crate);
    });

    // About a hundred models in a grid, each shape in turn; spheres far away have a coarse LOD.
    var SHAPES = ['box', 'sphere', 'torus', 'capsule'];
    var models = [];
    var movers = [];
    var lodGroups = [];
    function makeModel(shape, node) {
        var model = new jsb.Model();
        model.initialize();
        model.node = node;
        model.transform = node;
        model.initSubModel(0, subMesh(shape), standardMaterial);
        model.createBoundingShape({x: -0.5, y: -0.5, z: -0.5}, {x: 0.5, y: 0.5, z: 0.5});
        model.visFlags = WORLD_LAYER;
        model.castShadow = true;
        model.receiveShadow = true;
        model.enabled = true;
        renderScene.addModel(model);
        models.push(model);
        return model;
    }
    for (var row = 0; row < MODEL_ROWS; ++row) {
        for (var column = 0; column < MODEL_COLUMNS; ++column) {
            var index = row * MODEL_COLUMNS + column;
            var shape = SHAPES[index % SHAPES.length];
            if (index === 0 && swapMesh) shape = 'sphere';
            if (index === 1 && dropModel) continue;
            var node = new jsb.Node('model' + index);
            world.addChild(node);
            node.setPositionInternal((column - 4.5) * 1.6, 0, (row - 4.5) * -1.6, false);
            var model = makeModel(shape, node);
            if (index % 5 === 2) movers.push(node);
            if (shape === 'sphere' && row >= 6) {
                // LOD: the fine sphere near, the coarse one once it covers little of the screen.
                var coarse = makeModel('sphereLow', node);
                var group = new jsb.LODGroup();
                group.node = node;
                group.objectSize = 1;
                var near = new jsb.LODData();
                near.screenUsagePercentage = 0.25;
                near.addModel(model);
                var far = new jsb.LODData();
                far.screenUsagePercentage = 0.01;
                far.addModel(coarse);
                group.insertLOD(0, near);
                group.insertLOD(1, far);
                renderScene.addLODGroup(group);
                lodGroups.push(group);
            }
        }
    }
    // The ground.
    var groundNode = new jsb.Node('ground');
    world.addChild(groundNode);
    groundNode.setPositionInternal(0, -1, 0, false);
    groundNode.setScaleInternal(20, 0.2, 20, false);
    makeModel('box', groundNode);

    // A skinned arm: a capsule on two joints, its upper half swinging on the upper joint.
    var armRoot = new jsb.Node('arm');
    world.addChild(armRoot);
    armRoot.setPositionInternal(0, 0.5, 9, false);
    armRoot.setScaleInternal(1.5, 3, 1.5, false);
    var lowerJoint = new jsb.Node('lower');
    armRoot.addChild(lowerJoint);
    var upperJoint = new jsb.Node('upper');
    lowerJoint.addChild(upperJoint);
    function skinnedCapsule() {
        var g = capsule();
        var positions = g.positions;
        var joints = [], weights = [];
        for (var v = 0; v < positions.length / 3; ++v) {
            // Weights blend across the middle so the bend is smooth.
            var up = Math.min(Math.max(positions[3 * v + 1] / 0.2 + 0.5, 0), 1);
            joints.push(0, 1, 0, 0);
            weights.push(1 - up, up, 0, 0);
        }
        function custom(name, format, values) {
            var a = new jsb.CustomAttribute();
            var attr = a.attr;
            attr.name = name;
            attr.format = format;
            a.values = values;
            return a;
        }
        g.customAttributes = [custom('a_joints', F_RGBA16UI, joints),
                              custom('a_weights', F_RGBA32F, weights)];
        return g;
    }
    var armMesh = jsb.MeshUtils.createMesh(skinnedCapsule());
    var IDENTITY = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
    var armSkeleton = new jsb.Skeleton();
    armSkeleton.joints = ['lower', 'lower/upper'];
    armSkeleton._setBindposes([IDENTITY, IDENTITY]);
    armSkeleton.hash = 4242;
    var arm = new jsb.SkinningModel();
    arm.initialize();
    arm.node = armRoot;
    arm.transform = armRoot;
    arm.bindSkeleton(armSkeleton, armRoot, armMesh);
    arm.initSubModel(0, armMesh.renderingSubMeshes[0], standardMaterial);
    arm.createBoundingShape({x: -0.5, y: -0.5, z: -0.5}, {x: 0.5, y: 0.5, z: 0.5});
    arm.visFlags = WORLD_LAYER;
    arm.castShadow = true;
    arm.receiveShadow = true;
    arm.enabled = true;
    renderScene.addModel(arm);

    // ---- 2D over it: a UI camera and layer, the batcher ---------------------------------------

    var uiEye = new jsb.Node('ui-eye');
    world.addChild(uiEye);
    uiEye.setPositionInternal(0, 0, 1000, false);
    var uiCamera = root.createCamera();
    uiCamera.initialize({name: 'ui', node: uiEye, window: root.mainWindow, projection: 0,
                         priority: 1});
    uiCamera.orthoHeight = root.mainWindow.height / 2;
    uiCamera.clearFlag = 6; // depth and stencil: the 3D picture stays
    uiCamera.visibility = UI_LAYER;
    uiCamera.attachToScene(renderScene);
    uiCamera.enabled = true;
    var batcher = root.getBatcher2D();
    // The batcher fills the vertices in world units: the UI camera's view-projection (its own
    // camera block, bound for its draws) takes them to the screen.
    var spriteEffect = makeEffect('showcase-sprite',
        'precision highp float;\n' + CAMERA_BLOCK +
        'layout(location = 0) in vec3 a_position;\n' +
        'layout(location = 1) in vec2 a_texCoord;\n' +
        'layout(location = 2) in vec4 a_color;\n' +
        'layout(location = 0) out vec4 v_color;\n' +
        'void main() {\n' +
        '    v_color = a_color;\n' +
        '    gl_Position = ks_matViewProj * vec4(a_position, 1.0);\n' +
        '}',
        'precision mediump float;\n' +
        'layout(set = 1, binding = 0) uniform sampler2D mainTexture;\n' +
        'layout(location = 0) in vec4 v_color;\n' +
        'layout(location = 0) out vec4 o_color;\n' +
        'void main() { o_color = v_color * texture(mainTexture, vec2(0.5)); }',
        [attribute('a_position', F_RGB32F, 0), attribute('a_texCoord', F_RG32F, 1),
         attribute('a_color', F_RGBA32F, 2)],
        function (pass) {
            pass.properties = {mainTexture: {value: 'white', type: T_SAMPLER2D}};
        },
        [samplerTexture('mainTexture', 0)], cameraBlockOnly);
    var spriteMaterial = makeMaterial(spriteEffect);

    // One mesh buffer for the sprites: 9 floats a vertex (position, uv, colour).
    var FLOATS = 9;
    var SPRITES = 4;
    var meshWords = new Uint32Array(4);
    meshWords[0] = SPRITES * 4 * FLOATS * 4; // bytes of vertices
    var vData = new Float32Array(SPRITES * 4 * FLOATS);
    var iData = new Uint16Array(SPRITES * 6);
    var uiMesh = new n2d.UIMeshBuffer();
    uiMesh.initialize(batcher.getDefaultAttribute());
    uiMesh.syncSharedBufferToNative(meshWords);
    uiMesh.vData = vData;
    uiMesh.iData = iData;
    batcher.syncMeshBuffersToNative(0, [uiMesh]);

    // The HUD: a score bar of sprites along the top, and a masked panel (its entity is a mask).
    var hud = new jsb.Node('hud');
    world.addChild(hud);
    hud.setLayer(UI_LAYER);
    var sprites = [];
    // The script side of the engine keeps "active in hierarchy" in the node's shared block
    // (byte 16); the batcher draws only active nodes.
    function activate(node) {
        new Uint8Array(node._initAndReturnSharedBuffer())[16] = 1;
    }
    function sprite(x, y, w, h, rgba, mask) {
        var node = new jsb.Node(mask ? 'mask' : 'sprite');
        hud.addChild(node);
        node.setLayer(UI_LAYER);
        node.setPositionInternal(x, y, 0, false);
        var entity = new n2d.RenderEntity(0);
        entity.node = node;
        var attrs = new Uint8Array(entity.getEntitySharedBufferForJS());
        attrs[10] = 1; // enabled
        if (mask) attrs[8] = 1; // mask mode: a mask
        entity.staticDrawInfoSize = 1;
        var draw = entity.getStaticRenderDrawInfo(0);
        var local = new Float32Array(4 * FLOATS);
        [[0, 0], [w, 0], [0, h], [w, h]].forEach(function (c, v) {
            local[v * FLOATS] = c[0];
            local[v * FLOATS + 1] = c[1];
            local[v * FLOATS + 3] = c[0] / w;
            local[v * FLOATS + 4] = c[1] / h;
            for (var k = 0; k < 4; ++k) local[v * FLOATS + 5 + k] = rgba[k];
        });
        draw.drawInfoType = 0;
        draw.stride = FLOATS;
        draw.vbCount = 4;
        draw.ibCount = 6;
        draw.dataHash = 1;
        draw.vertDirty = true;
        draw.material = spriteMaterial;
        draw.setMeshBuffer(uiMesh);
        draw.vbBuffer = vData;
        draw.ibBuffer = new Uint16Array([0, 1, 2, 1, 3, 2]);
        draw.iDataBuffer = iData;
        draw.setRender2dBufferToNative(local);
        sprites.push({node: node, entity: entity, draw: draw, local: local});
    }
    for (var s = 0; s < 3; ++s) sprite(-300 + s * 120, 1000, 100, 40, [1, 0.8, 0.2, 1], false);
    sprite(200, 900, 200, 200, [1, 1, 1, 1], true);
    // Last: a node whose block the script holds forwards its changes to script handlers.
    activate(hud);
    sprites.forEach(function (each) { activate(each.node); });
    batcher.syncRootNodesToNative([hud]);

    // ---- the skeleton animation, through the middleware manager ------------------------------

    // The atlas page's texture: made at the page's size, its pixels uploaded once decoded. The
    // skeleton data takes it under the page's name; a node of the UI layer carries the drawing.
    var pageSize = atlas[1].match(/\d+/g).map(Number);
    var heroTexture = new jsb.Texture2D();
    heroTexture.create(pageSize[0], pageSize[1]);
    jsb.loadImage('assets/hero.png', function (image) {
        if (image && image.data) heroTexture.uploadData(image.data);
        else log('broken asset assets/hero.png');
    });
    var heroPage = new middleware.Texture2D();
    heroPage.setPixelsWide(pageSize[0]);
    heroPage.setPixelsHigh(pageSize[1]);
    heroPage.setRealTexture(heroTexture);
    if (!spine.initSkeletonData('hero', files.getStringFromFile('assets/hero.json'),
                                files.getStringFromFile('assets/hero.atlas'),
                                {'hero.png': heroPage}, 1)) {
        log('broken asset assets/hero.json or assets/hero.atlas: the skeleton did not load');
        throw new Error('broken skeleton asset');
    }
    hero = new spine.SkeletonAnimation();
    spine.initSkeletonRenderer(hero, 'hero');
    var middlewareManager = middleware.MiddlewareManager.getInstance();
    // The HUD forwards child changes to script handlers now: the skeleton's node is a second
    // root of the batcher instead.
    var heroNode = new jsb.Node('hero');
    world.addChild(heroNode);
    heroNode.setLayer(UI_LAYER);
    heroNode.setPositionInternal(-400, -200, 0, false);
    activate(heroNode);
    batcher.syncRootNodesToNative([hud, heroNode]);
    var heroEntity = new n2d.RenderEntity(1); // its draws are the renderer's, listed each frame
    heroEntity.node = heroNode;
    new Uint8Array(heroEntity.getEntitySharedBufferForJS())[10] = 1; // enabled
    hero.setRenderEntity(heroEntity);
    // The skeleton samples the texture the batcher binds for each draw: the atlas page.
    var skeletonEffect = makeEffect('showcase-skeleton', spriteEffect.shaders[0].glsl4.vert,
        'precision mediump float;\n' +
        'layout(set = 2, binding = 12) uniform sampler2D ks_spriteTexture;\n' +
        'layout(location = 0) in vec4 v_color;\n' +
        'layout(location = 0) out vec4 o_color;\n' +
        'void main() { o_color = v_color * texture(ks_spriteTexture, vec2(0.5)); }',
        [attribute('a_position', F_RGB32F, 0), attribute('a_texCoord', F_RG32F, 1),
         attribute('a_color', F_RGBA32F, 2)], null, null, function (shader) {
            builtinBlocks(shader, ['KSCamera'], [], ['ks_spriteTexture']);
            if (pipelineName === 'graph') {
                // The render graph places a model's own resources from the instance entry of
                // the descriptors: the texture goes to the local set's binding, where the
                // batcher binds it.
                var descriptors = shader.descriptors;
                descriptors[0].samplerTextures = [samplerTexture('ks_spriteTexture', 12)];
                shader.descriptors = descriptors;
            }
        });
    hero.setMaterial(makeMaterial(skeletonEffect));
    hero.setAnimation(0, 'wave', true);
    hero.beginSchedule();

    // ---- audio and the best score ------------------------------------------------------------

    var chimeId = jsb.AudioEngine.play2d('assets/chime.wav', false, 0.5);
    if (chimeId < 0) log('the chime did not play');
    var best = Number(sys.localStorage.getItem('showcase.best') || 0);

    // ---- the render graph's passes, built each frame -----------------------------------------

    // The scene into an offscreen colour and depth; then a full-screen post pass reads that
    // colour into the window, with the 2D over it.
    var LOAD_CLEAR = 1, STORE = 0, STORE_DISCARD = 1;
    var F_DEPTH_STENCIL = 55;
    var SCENE_OPAQUE_MASKED_BLEND = 0x7, SCENE_UI = 0x10;
    var postMaterial = graph ? makeMaterial(makeQuadEffect('showcase-post', 1, null, 1)) : null;
    function buildGraph() {
        var mainWindow = root.mainWindow;
        var colour = mainWindow.framebuffer.colorTextures[0];
        var width = colour.width, height = colour.height;
        graph.beginSetup();
        graph.addRenderWindow('main', colour.format, width, height, mainWindow);
        graph.addRenderTarget('scene-colour', colour.format, width, height);
        graph.addDepthStencil('scene-depth', F_DEPTH_STENCIL, width, height);
        graph.addDepthStencil('ui-depth', F_DEPTH_STENCIL, width, height);
        var forward = graph.addRenderPass(width, height, 'default');
        forward.addRenderTarget('scene-colour', LOAD_CLEAR, STORE, camera.clearColor);
        forward.addDepthStencil('scene-depth', LOAD_CLEAR, STORE_DISCARD, 1, 0, 6);
        forward.addQueue().addScene(camera, SCENE_OPAQUE_MASKED_BLEND);
        var post = graph.addRenderPass(width, height, 'default');
        post.addTexture('scene-colour', 'input0');
        post.addRenderTarget('main', LOAD_CLEAR, STORE, {x: 0, y: 0, z: 0, w: 1});
        // The 2D masks draw into its stencil.
        post.addDepthStencil('ui-depth', LOAD_CLEAR, STORE_DISCARD, 1, 0, 6);
        post.addQueue().addFullscreenQuad(postMaterial, 0);
        post.addQueue().addScene(uiCamera, SCENE_UI);
        graph.endSetup();
    }

    // ---- the frame ---------------------------------------------------------------------------

    var totalFrames = 0;
    var framesAtReport = 0;
    var mainMsTotal = 0;
    var drawCalls = 0;
    var triangles = 0;
    var lastReport = Date.now();
    var time = 0;
    var closing = false;

    // The adapter's gameTick runs the timers and then the frame callbacks: the frame is one.
    function frame() {
        requestAnimationFrame(frame);
        if (closing) return;
        var start = performance.now();
        totalFrames++;
        time += FRAME;
        for (var i = 0; i < movers.length; ++i) {
            // Turning in place: the draw order (by distance) stays the same every frame.
            movers[i].setRotationFromEulerForJS(0, (time * 90 + i * 30) % 360, 0);
        }
        upperJoint.setRotationFromEulerForJS(0, 0, 40 * Math.sin(time * 3));
        middlewareManager.update(FRAME);
        middlewareManager.render(FRAME);
        if (graph) buildGraph();
        if (collectEveryFrame) jsb.garbageCollect();
        root.frameMove(FRAME, totalFrames);
        mainMsTotal += performance.now() - start;
        drawCalls = device.numDrawCalls;
        triangles = device.numTris;

        var now = Date.now();
        if (now - lastReport >= 1000) {
            var frames = totalFrames - framesAtReport;
            log(frames + ' frames, ' + drawCalls + ' draw calls, ' + triangles + ' triangles, ' +
                renderPasses() + ' render passes, main ' + fixed2(mainMsTotal / frames) +
                ' ms per frame, render thread ' + renderThreadMs());
            framesAtReport = totalFrames;
            mainMsTotal = 0;
            lastReport = now;
        }
        // Marks a memory check can sample at (tools/rss_check.py).
        if (totalFrames === 100 || totalFrames === playFrames) log('frame ' + totalFrames);
        if (totalFrames === playFrames) __close();
    }
    requestAnimationFrame(frame);

    // Neither the render passes a frame records nor the render thread's time per frame is
    // reachable from script yet (the frame check counts the passes from the device's log).
    function renderPasses() { return 'n/a'; }
    // The text toFixed(2) gives a time, without the scratch memory the builtin allocates.
    function fixed2(ms) {
        var hundredths = Math.round(ms * 100);
        var rest = hundredths % 100;
        return Math.floor(hundredths / 100) + (rest < 10 ? '.0' : '.') + rest;
    }
    function renderThreadMs() { return 'n/a'; }

    log('started: pipeline ' + pipelineName + ', ' + models.length + ' models, ' +
        lodGroups.length + ' LOD groups, best score ' + best);

    jsb.onClose = function () {
        if (closing) return;
        closing = true;
        var score = totalFrames;
        try {
            if (score > best) sys.localStorage.setItem('showcase.best', String(score));
        } catch (e) {
            log('best score not kept: ' + e.message); // the store refused the write
        }
        log('done after ' + totalFrames + ' frames; best score ' + Math.max(best, score));
        setTimeout(function () { __exit(); }, 0);
        hero.stopSchedule();
    };
})(this);
