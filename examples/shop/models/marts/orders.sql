{{ config(alias='fct_orders') }}

select
    orders.order_id,
    orders.customer_id,
    orders.order_date,
    orders.status,
    totals.item_count,
    totals.order_total,
    {{ safe_divide('paid.amount', 'totals.order_total') }} as paid_share
from {{ ref('stg_orders') }} as orders
join {{ ref('int_order_totals') }} as totals
    on totals.order_id = orders.order_id
left join (
    select order_id, sum(amount) as amount
    from {{ ref('stg_payments') }}
    where succeeded
    group by order_id
) as paid
    on paid.order_id = orders.order_id
