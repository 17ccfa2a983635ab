// A plugin module as plugin authors write them: a module of its own and a library from
// node_modules, which has a dependency of its own.
import slugify from "tiny-slug";
import {headline} from "./headlines.js";

export default {
    // The articles of a section, as the host's news service lists them, with their slugs.
    articles(input) {
        const reply = zov.session.fetch(
            `https://news.example.com/sections/${encodeURIComponent(input.section)}`);
        return reply.articles.map((article) => ({
            slug: slugify(article.title),
            headline: headline(article),
        }));
    },
    // Whether the plugin's code is strict, as its modules were.
    strictness() {
        return {strict: (function () { return this === undefined; })()};
    },
};
