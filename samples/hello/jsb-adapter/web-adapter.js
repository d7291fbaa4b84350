// The browser-like surface the sample uses, built on the engine's frame call: the engine calls
// the global gameTick(ms) once per frame with the milliseconds since the scripts started.
(function (global) {
    'use strict';

    var timers = [];
    var nextTimerId = 1;
    var frameCallbacks = [];
    var nextFrameId = 1;
    var now = 0;

    function addTimer(callback, delay, args, repeat) {
        if (typeof callback !== 'function') return 0;
        var wait = Number(delay);
        if (!(wait > 0)) wait = 0;
        var timer = {id: nextTimerId++, callback: callback, args: args, delay: wait,
                     due: now + wait, repeat: repeat};
        timers.push(timer);
        return timer.id;
    }

    function removeTimer(id) {
        for (var i = 0; i < timers.length; i++) {
            if (timers[i].id === id) {
                timers.splice(i, 1);
                return;
            }
        }
    }

    function runTimers() {
        // Only the timers due now, earliest first; those they add wait for a later frame.
        var due = timers.filter(function (t) { return t.due <= now; });
        due.sort(function (a, b) { return a.due - b.due || a.id - b.id; });
        due.forEach(function (timer) {
            if (timers.indexOf(timer) < 0) return; // cleared by an earlier one
            if (timer.repeat) {
                // An interval keeps its rhythm, but never runs twice in one frame.
                timer.due = Math.max(timer.due + Math.max(timer.delay, 1), now + 1);
            } else {
                removeTimer(timer.id);
            }
            try {
                timer.callback.apply(global, timer.args);
            } catch (e) {
                console.error('timer ' + timer.id + ' threw: ' + e);
            }
        });
    }

    function runFrameCallbacks(ms) {
        var callbacks = frameCallbacks;
        frameCallbacks = [];
        callbacks.forEach(function (entry) {
            try {
                entry.callback(ms);
            } catch (e) {
                console.error('frame callback threw: ' + e);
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

    global.gameTick = function (ms) {
        now = ms;
        runTimers();
        runFrameCallbacks(ms);
    };
})(this);
