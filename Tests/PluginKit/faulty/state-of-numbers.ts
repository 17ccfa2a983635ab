// The state handed to the host with an error is an object of strings.
const plugin: zov.Plugin = {
    check(input: {status: number}) {
        const error: zov.StateError = Object.assign(new Error("Bad status"), {
            state: {status: input.status},
        });
        throw error;
    },
};
export default plugin;
