// Node.js's timers are declared in node_modules/@types, and still not in the runner.
const plugin: zov.Plugin = {
    later() {
        setTimeout(() => console.log("later"), 10);
        return {};
    },
};
export default plugin;
