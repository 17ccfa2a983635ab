// A method without a result fails the call.
const plugin: zov.Plugin = {
    remember(input: {name: string}) {
        console.log(input.name);
    },
};
export default plugin;
