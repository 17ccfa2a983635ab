// A url member in the options would replace the URL that fetch is given.
const plugin: zov.Plugin = {
    page(input: {url: string}) {
        return zov.session.fetch("https://example.com/", {url: input.url, method: "GET"});
    },
};
export default plugin;
