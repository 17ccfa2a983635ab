// The runner has no fetch of its own: the host answers zov.session.fetch.
const plugin: zov.Plugin = {
    page(input: {url: string}) {
        return {page: fetch(input.url)};
    },
};
export default plugin;
