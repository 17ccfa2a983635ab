export function headline(article) {
    const date = new Date(article.published);
    return `${article.title} (${date.toISOString().slice(0, 10)})`;
}
