// A plugin that is the body of a function already: zov-run runs it as it is.
return {
    greet(input) {
        return {greeting: `Hello, ${input.name}`};
    },
};
