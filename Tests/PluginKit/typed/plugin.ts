// A plugin in TypeScript against the kit's declarations: what the runner has type-checks.
import {describe, type ForecastReply} from "./forecast.js";

interface SummaryInput {
    city?: string;
}

const endpoint = "https://weather.example.com/v1/forecast";

const plugin: zov.Plugin = {
    summary(input: SummaryInput) {
        const city = input.city ?? "Berlin";
        const response = zov.session.fetch<ForecastReply>(
            `${endpoint}?city=${encodeURIComponent(city)}`,
            {method: "GET", headers: {Accept: "application/json"}});
        console.log("forecast for", city, response.status);
        if (response.status !== 200) {
            const error: zov.StateError = Object.assign(new Error(`No forecast for ${city}`), {
                state: {city, status: String(response.status)},
            });
            throw error;
        }
        const days = response.body.days;
        const warmest = days.reduce((best, day) => (day.high > best.high ? day : best));
        return {
            city: response.body.city,
            days: days.map(describe),
            warmest: warmest.date,
            last: days.at(-1)?.date ?? null,
            known: Object.hasOwn(response.body, "city"),
        };
    },

    // A reply whose members the plugin does not declare, and a result that JSON.stringify writes
    // through its toJSON method.
    since(input: {url: string}) {
        const reply = zov.session.fetch(input.url);
        return {since: new Date(reply.published), by: reply.author as string};
    },
};

export default plugin;
