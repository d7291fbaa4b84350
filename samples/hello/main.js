// A small game that shows the engine running: frames, timers, the frame rate, a login through
// the native SDK bridge, and an orderly end (close, then exit).
(function (global) {
    'use strict';

    var frames = 0;
    var framesAtLastReport = 0;
    var framesAfterClose = 0;
    var closing = false;
    var loginAnswered = false;

    function log(text) { console.log('hello: ' + text); }

    log('started; window ' + jsb.window.innerWidth + 'x' + jsb.window.innerHeight +
        ' points; namespaces ' + ['jsb', 'gfx', 'nr', 'ns', 'render', 'n2d', 'middleware',
                                  'spine'].filter(function (n) {
                                      return typeof global[n] === 'object';
                                  }).join(','));

    // Half the display's rate: the display link then calls us about 30 times a second.
    jsb.setPreferredFramesPerSecond(30);

    function frame() {
        frames++;
        if (closing) framesAfterClose++;
        requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);

    var report = setInterval(function () {
        log((frames - framesAtLastReport) + ' frames in the last second');
        framesAtLastReport = frames;
    }, 1000);

    // Messages from the native side: the SDK service answers through here.
    var bridge = new ScriptNativeBridge();
    bridge.onNative = function (name, arg) {
        if (name !== 'iosLoginBack') {
            log('native message ' + name);
            return;
        }
        loginAnswered = true;
        var fields = [];
        try {
            fields = Object.keys(JSON.parse(arg)).sort();
        } catch (e) {
            log('login answer is not JSON');
        }
        // The field names only: the values are the player's.
        log('iosLoginBack received with fields ' + fields.join(','));
        setTimeout(close, 500);
    };

    // The service installs its receiver a second after launch: ask once it is there.
    setTimeout(function () {
        log('sending iosLogin');
        bridge.sendToNative('iosLogin', '');
    }, 1500);
    // An SDK that never answers must not keep the game running.
    setTimeout(function () {
        if (!loginAnswered) {
            log('no answer to iosLogin');
            close();
        }
    }, 6000);

    function close() {
        if (closing) return;
        log('closing');
        clearInterval(report);
        __close();
    }

    // The engine's close event, whether the game or the system closed it: finish on a later
    // frame, which still comes after the close.
    jsb.onClose = function () {
        closing = true;
        log('onClose');
        setTimeout(function () {
            log('done after ' + frames + ' frames (' + framesAfterClose +
                ' after close), login ' + (loginAnswered ? 'answered' : 'unanswered'));
            __exit();
        }, 0);
    };
    jsb.onPause = function () { log('paused'); };
    jsb.onResume = function () { log('resumed'); };
})(this);
