// A module: require() runs this file and answers its last value.
({
    greet: function (name) { return 'hello, ' + name; },
});
