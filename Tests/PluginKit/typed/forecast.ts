// The forecast service's reply, as the plugin and its host agree on it.
export interface Day {
    date: string;
    sky: string;
    low: number;
    high: number;
}

export interface ForecastReply {
    status: number;
    body: {city: string; days: Day[]};
}

export function describe(day: Day): string {
    return `${day.date}: ${day.sky}, ${day.low} to ${day.high} °C`;
}
