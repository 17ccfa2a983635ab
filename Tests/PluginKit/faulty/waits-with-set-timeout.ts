// The runner has no timers.
const plugin: zov.Plugin = {
    later() {
        setTimeout(() => console.log("later"), 10);
        return {};
    },
};
export default plugin;
