{{ config(materialized='view') }}

select
    order_date,
    count(*) as orders,
    sum(order_total) as revenue
from {{ ref('orders') }}
where status <> 'returned'
group by order_date
