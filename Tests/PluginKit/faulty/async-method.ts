// A method returns its result synchronously: a promise fails the call.
const plugin: zov.Plugin = {
    async greet(input: {name: string}) {
        return {greeting: `Hello, ${input.name}`};
    },
};
export default plugin;
