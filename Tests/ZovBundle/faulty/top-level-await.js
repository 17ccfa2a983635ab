// Waits at the top level, which a plugin that returns its methods at once cannot.
const settings = await Promise.resolve({greeting: "Hello"});

export default {
    greet(input) {
        return {greeting: `${settings.greeting}, ${input.name}`};
    },
};
