// The browser-like surface the sample uses, built on the engine's frame call: the engine calls
// the global gameTick(ms) once per frame with the milliseconds since the scripts started.
(function (global) {
    'use strict';

    // Pending timers in a binary heap ordered by due time, then id; each timer knows its place
    // in the heap, so clearing one costs log n however many are pending.
    var heap = [];
    var timersById = {};
    var nextTimerId = 1;
    // The frame callbacks asked for so far and those of the frame running: two pairs of lists,
    // swapped each frame and reused, so that a frame makes no garbage (no new list a frame, no
    // entry object a callback) and costs the interpreter a few steps.
    var pendingCallbacks = [];
    var pendingIds = [];
    var pendingCount = 0;
    var runningCallbacks = [];
    var runningIds = [];
    var frameDepth = 0;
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

    global.setTimeout = function (callback, delay) {
        return addTimer(callback, delay, Array.prototype.slice.call(arguments, 2), false);
    };
    global.setInterval = function (callback, delay) {
        return addTimer(callback, delay, Array.prototype.slice.call(arguments, 2), true);
    };
    global.clearTimeout = global.clearInterval = function (id) { removeTimer(id); };

    global.requestAnimationFrame = function (callback) {
        if (typeof callback !== 'function') return 0;
        pendingCallbacks[pendingCount] = callback;
        pendingIds[pendingCount] = nextFrameId;
        pendingCount++;
        return nextFrameId++;
    };
    global.cancelAnimationFrame = function (id) {
        // Only a callback still waiting for its frame; the order of the others stays.
        var at = pendingIds.indexOf(id);
        if (at < 0 || at >= pendingCount) return;
        for (var i = at + 1; i < pendingCount; i++) {
            pendingCallbacks[i - 1] = pendingCallbacks[i];
            pendingIds[i - 1] = pendingIds[i];
        }
        pendingCount--;
        pendingCallbacks[pendingCount] = undefined;
        pendingIds[pendingCount] = 0;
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

    // After a frame, the runner's __setPendingWork (where there is one) is told whether timers
    // or frame callbacks still wait, and only when that changes (until told otherwise, the
    // runner takes it that they do): it says when a game has nothing left to run, as after a
    // frame callback that threw before it asked for the next frame. An idle frame calls nothing.
    // The frame callbacks run here rather than in a function of their own, and the timers only
    // when one waits: in an idle frame a call costs more than the rest of the frame's script.
    var setPendingWork =
        typeof global.__setPendingWork === 'function' ? global.__setPendingWork : null;
    var toldPendingWork = true;
    var tick = function (ms) {
        now = ms;
        if (heap.length > 0) runTimers();
        if (pendingCount > 0) {
            // A callback that runs a frame itself gets lists of its own: these are still being
            // read.
            if (frameDepth > 0) {
                runningCallbacks = [];
                runningIds = [];
            }
            // Those asked for while these run wait for the next frame.
            var callbacks = pendingCallbacks;
            var ids = pendingIds;
            var count = pendingCount;
            pendingCallbacks = runningCallbacks;
            pendingIds = runningIds;
            pendingCount = 0;
            runningCallbacks = callbacks;
            runningIds = ids;
            frameDepth++;
            for (var i = 0; i < count; i++) {
                var callback = callbacks[i];
                callbacks[i] = undefined; // ran: no longer kept alive by the list
                try {
                    callback(ms);
                } catch (e) {
                    console.error('frame callback threw: ' + describe(e));
                }
            }
            frameDepth--;
        }
        var pendingWork = heap.length + pendingCount > 0;
        if (pendingWork !== toldPendingWork && setPendingWork !== null) {
            toldPendingWork = pendingWork;
            setPendingWork(pendingWork);
        }
    };
    global.gameTick = tick;
})(this);
