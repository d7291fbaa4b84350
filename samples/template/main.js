// The start of a game: copy this folder and change what happens each frame.
// jsb-adapter/web-adapter.js ran before this file: it defines gameTick(ms), which the engine
// calls once a frame, and runs the timers and requestAnimationFrame callbacks from it.
(function (global) {
    'use strict';

    var greeting = require('src/greeting.js');
    var frames = 0;

    console.log('game: ' + greeting.greet('player') + ' on ' + __getOS());

    function frame(ms) {
        frames++;
        requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);

    // End after two seconds: close, then exit once the close has arrived.
    setTimeout(function () {
        console.log('game: closing after ' + frames + ' frames');
        __close();
    }, 2000);
    jsb.onClose = function () {
        console.log('game: closed');
        __exit();
    };
})(this);
