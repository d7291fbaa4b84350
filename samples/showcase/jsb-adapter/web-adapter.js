// The browser-like surface the sample uses, built on the engine's frame call: the engine calls
// the global gameTick(ms) once per frame with the milliseconds since the scripts started.
(function (global) {
    'use strict';

    // Pending timers in a binary heap ordered by due time, then id; each timer knows its place
    // in the heap, so clearing one costs log n however many are pending.
    var heap = [];
    var timersById = {};
    var nextTimerId = 1;
    var frameCallbacks = [];
    var nextFrameId = 1;
    var now = 0;

    // What a report of a thrown value prints: the stack (message, then file:line:column of each
    // call) of an Error, the value itself otherwise.
    function describe(e) {
        return e && typeof e.stack === 'string' ? e.stack : String(e);
    }

    function before(a, b) { return a.due < b.due || (a.due === b.due && a.id < b.id); }

    function place(timer, index) {
        heap[index] = timer;
        timer.index = index;
    }

    function siftUp(index) {
        var timer = heap[index];
        while (index > 0) {
            var parent = (index - 1) >> 1;
            if (!before(timer, heap[parent])) break;
            place(heap[parent], index);
            index = parent;
        }
        place(timer, index);
    }

    function siftDown(index) {
        var timer = heap[index];
        var count = heap.length;
        for (;;) {
            var child = 2 * index + 1;
            if (child >= count) break;
            if (child + 1 < count && before(heap[child + 1], heap[child])) child++;
            if (!before(heap[child], timer)) break;
            place(heap[child], index);
            index = child;
        }
        place(timer, index);
    }

    function push(timer) {
        heap.push(timer);
        siftUp(heap.length - 1);
    }

    function removeAt(index) {
        var last = heap.pop();
        if (index < heap.length) {
            place(last, index);
            siftUp(index);
            siftDown(last.index);
        }
    }

    function addTimer(callback, delay, args, repeat) {
        if (typeof callback !== 'function') return 0;
        var wait = Number(delay);
        if (!(wait > 0)) wait = 0;
        var timer = {id: nextTimerId++, callback: callback, args: args, delay: wait,
                     due: now + wait, repeat: repeat, index: -1};
        timersById[timer.id] = timer;
        push(timer);
        return timer.id;
    }

    function removeTimer(id) {
        var timer = timersById[id];
        if (timer === undefined) return;
        delete timersById[id];
        removeAt(timer.index);
    }

    function runTimers() {
        // Only the timers due now, earliest first; those they add wait for a later frame.
        var lastId = nextTimerId - 1;
        while (heap.length > 0 && heap[0].due <= now && heap[0].id <= lastId) {
            var timer = heap[0];
            if (timer.repeat) {
                // An interval keeps its rhythm, but never runs twice in one frame.
                timer.due = Math.max(timer.due + Math.max(timer.delay, 1), now + 1);
                siftDown(0);
            } else {
                removeTimer(timer.id);
            }
            try {
                timer.callback.apply(global, timer.args);
            } catch (e) {
                console.error('timer ' + timer.id + ' threw: ' + describe(e));
            }
        }
    }

    function runFrameCallbacks(ms) {
        var callbacks = frameCallbacks;
        frameCallbacks = [];
        callbacks.forEach(function (entry) {
            try {
                entry.callback(ms);
            } catch (e) {
                console.error('frame callback threw: ' + describe(e));
            }
        });
    }

    global.setTimeout = function (callback, delay) {
        return addTimer(callback, delay, Array.prototype.slice.call(arguments, 2), false);
    };
    global.setInterval = function (callback, delay) {
        return addTimer(callback, delay, Array.prototype.slice.call(arguments, 2), true);
    };
    global.clearTimeout = global.clearInterval = function (id) { removeTimer(id); };

    global.requestAnimationFrame = function (callback) {
        if (typeof callback !== 'function') return 0;
        frameCallbacks.push({id: nextFrameId, callback: callback});
        return nextFrameId++;
    };
    global.cancelAnimationFrame = function (id) {
        frameCallbacks = frameCallbacks.filter(function (entry) { return entry.id !== id; });
    };

    // The engine's XMLHttpRequest lives on jsb; games expect it as a global too.
    if (typeof global.XMLHttpRequest === 'undefined' && typeof jsb === 'object' &&
        typeof jsb.XMLHttpRequest === 'function') {
        global.XMLHttpRequest = jsb.XMLHttpRequest;
    }

    // __close() runs jsb.onClose before it returns: an error thrown there is the close
    // handler's, and is reported as such rather than as the timer's or callback's that closed.
    if (typeof global.__close === 'function') {
        var close = global.__close;
        global.__close = function () {
            try {
                return close.apply(this, arguments);
            } catch (e) {
                console.error('onClose threw: ' + describe(e));
            }
        };
    }

    global.gameTick = function (ms) {
        now = ms;
        runTimers();
        runFrameCallbacks(ms);
    };
})(this);
