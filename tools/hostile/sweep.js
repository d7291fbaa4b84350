// Once, at frame 20: every class of every namespace made with a table of arguments, then every
// static and every member of what was made called with the same table, on its own object, on
// an object of another class and on a plain object. HOSTILE (seed) is set before this script.
(function (global) {
    'use strict';
    var skip = /^(onClose|__exit|__close|__restartVM|restartVM|exit|close|terminate|__terminate|quit|restart|end|garbageCollect|__jsb_gc__|setTimeout|setInterval|requestAnimationFrame|loop|run|wait|sleep|openURL|getPoints)$/;
    var seed = HOSTILE.seed;
    function rnd(n) { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; }
    var pool = [];
    var plain = [[], [undefined], [null], [0], [-1], [4294967296], [NaN], ['x'], [{}], [[]], [true],
        [0, 0, 0, 0, 0, 0], [-1, -1, -1, -1], [{}, {}, {}], [null, null, null, null], ['', '', ''],
        [1e30, -1e30, 7], [new ArrayBuffer(4)], [new Float32Array(3)], [[1, 2, {}]], [{length: -1}]];
    function argSets() {
        var s = plain.slice();
        for (var i = 0; i < 6 && pool.length; ++i) {
            s.push([pool[rnd(pool.length)]]);
            s.push([pool[rnd(pool.length)], pool[rnd(pool.length)], 0, pool[rnd(pool.length)]]);
        }
        return s;
    }
    function keep(v) { if (v && typeof v === 'object' && pool.length < 400) pool.push(v); }
    function tryCall(label, fn, self, args) {
        console.log('hostile: call ' + label + ' ' + args.length);
        try { keep(fn.apply(self, args)); } catch (e) {}
    }
    global.__hostileStep = function (frame) {
        if (frame !== 20) return;
        var classes = [];
        ['jsb', 'gfx', 'nr', 'ns', 'render', 'n2d', 'middleware', 'spine'].forEach(function (n) {
            var o = global[n];
            if (!o || typeof o !== 'object') return;
            Object.getOwnPropertyNames(o).forEach(function (k) {
                var v;
                try { v = o[k]; } catch (e) { return; }
                if (typeof v === 'function' && !skip.test(k)) classes.push([n + '.' + k, v]);
                if (v && typeof v === 'object') {
                    Object.getOwnPropertyNames(v).forEach(function (k2) {
                        var w;
                        try { w = v[k2]; } catch (e) { return; }
                        if (typeof w === 'function' && !skip.test(k2)) classes.push([n + '.' + k + '.' + k2, w]);
                    });
                }
            });
        });
        var instances = [];
        classes.forEach(function (c) {
            argSets().slice(0, 12).forEach(function (a) {
                console.log('hostile: new ' + c[0] + ' ' + a.length);
                try { var x = Reflect.construct(c[1], a); instances.push([c[0], x]); keep(x); } catch (e) {}
            });
        });
        classes.forEach(function (c) {
            Object.getOwnPropertyNames(c[1]).forEach(function (k) {
                if (skip.test(k) || k === 'prototype' || k === 'length' || k === 'name') return;
                var f;
                try { f = c[1][k]; } catch (e) { return; }
                if (typeof f !== 'function') return;
                argSets().forEach(function (a) { tryCall(c[0] + '.' + k, f, c[1], a); });
            });
        });
        instances.forEach(function (ix, index) {
            if (index % 3 !== 0) return; // a few of each class's objects are plenty
            var x = ix[1], p = Object.getPrototypeOf(x);
            while (p && p !== Object.prototype) {
                Object.getOwnPropertyNames(p).forEach(function (k) {
                    if (skip.test(k) || k === 'constructor') return;
                    var d = Object.getOwnPropertyDescriptor(p, k);
                    console.log('hostile: member ' + ix[0] + '#' + k);
                    if (d.get) { try { d.get.call(x); } catch (e) {} }
                    if (d.set) {
                        plain.forEach(function (a) { try { d.set.call(x, a[0]); } catch (e) {} });
                        if (pool.length) { try { d.set.call(x, pool[rnd(pool.length)]); } catch (e) {} }
                    }
                    if (typeof d.value === 'function') {
                        argSets().forEach(function (a) { tryCall(ix[0] + '#' + k, d.value, x, a); });
                        tryCall(ix[0] + '#' + k + ' on another object', d.value,
                                pool.length ? pool[rnd(pool.length)] : {}, []);
                        tryCall(ix[0] + '#' + k + ' on a plain object', d.value, {}, [0]);
                    }
                });
                p = Object.getPrototypeOf(p);
            }
        });
        console.log('hostile: sweep done');
    };
})(this);
