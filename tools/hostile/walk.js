// Random members of the game's live objects and of what they hand back, with random arguments,
// a number of calls every frame from frame 20. HOSTILE (seed, perFrame, rare) is set before this
// script; the game exports its objects as global.__live and calls global.__hostileStep(frame).
(function (global) {
    'use strict';
    var seed = HOSTILE.seed;
    function rnd(n) { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; }
    // What would end the run, restart it or stop time is left alone.
    var skip = /^(onClose|__exit|__close|__restartVM|restartVM|exit|close|terminate|garbageCollect|frameMove|getPoints)$/;
    // Members that tear down are let through one time in HOSTILE.rare.
    var rare = /^(destroy|release|clear|reset|removeAll|removeAllChildren|onDestroy|resize|initialize|init|activate)/;
    var pool = global.__live.filter(function (x) { return x && typeof x === 'object'; });
    var live = pool.slice();
    ['jsb', 'gfx', 'nr', 'ns', 'render', 'n2d', 'middleware', 'spine'].forEach(function (n) {
        var o = global[n];
        if (!o) return;
        Object.getOwnPropertyNames(o).forEach(function (k) {
            var c;
            try { c = o[k]; } catch (e) { return; }
            if (typeof c !== 'function' || !/^[A-Z]/.test(k)) return;
            try { var x = new c(); if (x && typeof x === 'object') pool.push(x); } catch (e) {}
            if (typeof c.getInstance === 'function') {
                try { var g = c.getInstance(); if (g && typeof g === 'object') pool.push(g); } catch (e) {}
            }
        });
    });
    var prims = [0, 1, -1, 2, 3, 7, 100, 65536, 4294967295, -2147483648, 0.5, NaN, Infinity, '', 'a',
                 'main', 'default', null, undefined, true, false, [], {}, [0, 1, 2]];
    function anyArg() {
        var k = rnd(6);
        return k === 0 ? pool[rnd(pool.length)] : k === 1 ? live[rnd(live.length)] : prims[rnd(prims.length)];
    }
    function membersOf(x) {
        var out = [], p = Object.getPrototypeOf(x);
        while (p && p !== Object.prototype) {
            Object.getOwnPropertyNames(p).forEach(function (k) {
                if (skip.test(k) || k === 'constructor') return;
                out.push([k, Object.getOwnPropertyDescriptor(p, k)]);
            });
            p = Object.getPrototypeOf(p);
        }
        return out;
    }
    function keep(v) { if (v && typeof v === 'object' && pool.length < 800) pool.push(v); }
    var calls = 0;
    global.__hostileStep = function (frame) {
        if (frame < 20) return;
        for (var it = 0; it < HOSTILE.perFrame; ++it) {
            var x = rnd(2) ? live[rnd(live.length)] : pool[rnd(pool.length)];
            var ms = membersOf(x);
            if (!ms.length) continue;
            var m = ms[rnd(ms.length)];
            if (rare.test(m[0]) && rnd(HOSTILE.rare) !== 0) continue;
            console.log('hostile: call ' + frame + ' ' + (x.constructor && x.constructor.name) + '#' + m[0]);
            calls++;
            try {
                var d = m[1];
                if (d.get && (!d.set || rnd(2))) keep(d.get.call(x));
                else if (d.set) d.set.call(x, anyArg());
                else if (typeof d.value === 'function') {
                    var n = rnd(6), a = [];
                    for (var j = 0; j < n; ++j) a.push(anyArg());
                    keep(d.value.apply(x, a));
                }
            } catch (e) {}
        }
        // With HOSTILE.drop, every that many frames half of what the walk made or was handed
        // goes, and the collector runs: objects a script lets go of while native code still
        // names them.
        if (HOSTILE.drop && frame % HOSTILE.drop === 0 && typeof global.__jsb_gc__ === 'function') {
            var kept = [];
            pool.forEach(function (x) { if (live.indexOf(x) >= 0 || rnd(2)) kept.push(x); });
            pool = kept;
            console.log('hostile: call ' + frame + ' collect, ' + pool.length + ' kept');
            global.__jsb_gc__();
        }
        if (frame % 50 === 0) console.log('hostile: frame ' + frame + ', ' + calls + ' calls');
    };
})(this);
