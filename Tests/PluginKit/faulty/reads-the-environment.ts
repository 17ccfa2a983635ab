// The runner is not Node.js: no process, no environment to read.
const plugin: zov.Plugin = {
    home() {
        return {home: process.env.HOME ?? ""};
    },
};
export default plugin;
