// A method takes the one value of the request's input.
const plugin: zov.Plugin = {
    greet(name: string, greeting: string) {
        return {greeting: `${greeting}, ${name}`};
    },
};
export default plugin;
